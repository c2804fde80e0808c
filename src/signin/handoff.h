// The start-up hand-off: before the main window exists, a device that holds a
// shared sign-in renews its session with the platform, stores the renewed
// record and obtains a one-time ticket; the main window then opens the
// hand-off address and its first page is already signed in.
#pragma once

#include <base/error_or.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::signin {

// Why the hand-off gave no address.
enum class StartReason : std::uint8_t {
    NoRecord = 0,  // no valid shared record is stored
    Refused = 1,   // the platform refused the refresh token or the renewed access token; record deleted
    Offline = 2,   // a request got no usable reply
    Busy = 3,      // the device lock could not be taken
    NoVault = 4,   // the store failed, or the renewed record cannot be formed or written
};

// "no-record", "refused", "offline", "busy", "no-vault".
std::string_view start_reason_text(StartReason reason);

// Runs the hand-off for the process's start address and blocks until it is
// done: at most the 3 s lock wait and two requests within their time limits.
// Sets the last seen sign-out time first, whatever follows. The lock is free
// again when it returns. The ticket lives only in the address it gives.
base::ErrorOr<std::string, StartReason> start_handoff(std::string_view start_address);

// What the setup step runs: with the switch off it logs "start: off" and
// touches nothing; otherwise it runs start_handoff and logs its outcome.
// Gives the hand-off address, or nothing when the window opens on the start
// address.
std::optional<std::string> startup_handoff(std::string_view start_address);

}  // namespace corvane::signin
