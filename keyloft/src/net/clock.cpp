/*
 * Reads the wall clock as Unix milliseconds, giving 0 on failure or before 1970.
 */
#include <keyloft/clock.h>

#include <time.h>

namespace keyloft {

int64_t now_ms() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace keyloft
