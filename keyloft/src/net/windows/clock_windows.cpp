#include <keyloft/clock.h>

#include <windows.h>

namespace keyloft {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
int64_t now_ms() {
    constexpr int64_t kUnixEpochIn100ns = 116'444'736'000'000'000;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    if (ticks < kUnixEpochIn100ns)
        return 0;
    return (ticks - kUnixEpochIn100ns) / 10'000;
}

}  // namespace keyloft
