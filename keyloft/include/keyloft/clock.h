// The wall clock of the shared sign-in, in whole milliseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <functional>

namespace keyloft {

// Current wall-clock time in ms since 1970-01-01 UTC; 0 when the clock stands before it.
int64_t now_ms();

// A source of wall-clock milliseconds; tests pass a fixed one.
using WallClockMs = std::function<int64_t()>;

}  // namespace keyloft
