// The device-wide shared sign-in record and its stored JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <keyloft/clock.h>

namespace keyloft {

struct SharedRecord {
    uint8_t v = 1;
    std::string user_id;
    std::string refresh_token;
    int64_t updated_at = 0;

    // A new valid record (v = 1, updated_at = now), or nothing when either text breaks
    // the validity rules. The texts are copied.
    static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token,
                                              const WallClockMs& clock = now_ms);

    // The compact JSON text: {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}.
    std::string to_json() const;

    bool is_valid() const;
    bool operator==(const SharedRecord&) const = default;
};

// 1..64 bytes of [A-Za-z0-9_-].
bool is_valid_user_id(std::string_view user_id);
// 16..4096 bytes of [A-Za-z0-9] and "+-./=_~".
bool is_valid_refresh_token(std::string_view refresh_token);

// The strict decoder of a stored text: a valid record, or nothing for any other text.
// The reason of a rejection is not reported.
std::optional<SharedRecord> decode_record(std::string_view stored_text);

}  // namespace keyloft
