// The signed-out-elsewhere watch: when any standalone of the device signs out
// everywhere it advances the sign-out marker; this process then clears the
// main window's browsing data and loads its start address again, where the
// platform's page shows its sign-in wall. A watcher thread looks every 1.5 s,
// and the main window looks each time it gains focus.
#pragma once

#include <framework/app.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::signin {

inline constexpr std::chrono::milliseconds kWatchPeriod{1500};

// The latest sign-out marker value this process has taken in; 0 at start.
// Loads and stores are atomic and sequentially consistent.
std::int64_t load_last_seen();
void store_last_seen(std::int64_t marker);

// Clears every kind of browsing data of the window's webview and, once the
// engine has finished (whatever its outcome), navigates it to `address`.
// Never waits. Gives whether the window took the request.
bool clear_and_load(const framework::Window& window, std::string address);

// Acts on a marker newer than the last seen one (log line, clear, reload the
// start address). Gives whether the window still answers.
bool check_signed_out_elsewhere(const framework::Window& main_window, const std::string& start_address);

// After the main window is built: with the switch on (read afresh), registers
// the focus check on the window and starts the watcher thread, which is never
// joined and ends at the first check that finds the window gone. A thread
// that cannot be started is fatal ("failed to spawn thread: ...").
void start_signout_watches(const framework::Window& main_window, const std::string& start_address);

}  // namespace corvane::signin
