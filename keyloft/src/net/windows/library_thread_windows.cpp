#include "../library_thread.h"

#include <system_error>

namespace keyloft {

// Windows delivers no signals to threads, so there is no mask to set.
bool start_library_thread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace keyloft
