// Threads that the library starts for itself.
#pragma once

#include <functional>
#include <thread>

namespace keyloft {

// Starts `body` on a new thread with every signal blocked, so that no signal meant for
// the application lands on a thread of the library. False when no thread can be made.
bool start_library_thread(std::thread& thread, std::function<void()> body);

}  // namespace keyloft
