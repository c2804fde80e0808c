// A page call's arguments as they arrive: JSON text or raw bytes, and the
// checks every body passes before any command sees it.
//
// Trust boundary: the body is page input, chosen by any frame of any page.
#pragma once

#include <base/error_or.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace framework {

using Bytes = std::vector<std::uint8_t>;
// A JSON value, or the raw bytes of a call made with a Uint8Array/ArrayBuffer.
using Payload = std::variant<nlohmann::json, Bytes>;

// Every body is refused past this size, while it is read and before it is
// parsed; the largest real call (an update chunk) is far smaller.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t(64) << 20;
// Deeper documents are refused: copying or writing a JSON value recurses once
// per level, and the page chooses the depth.
inline constexpr std::size_t kMaxNesting = 128;
// Spare bytes a body buffer keeps past the body's end, so that validation
// reads the body where it lies, without a copy.
inline constexpr std::size_t kPayloadPadding = 64;

// A body as it was read: `size` bytes, then at least kPayloadPadding spare
// ones. Not zeroed when made, so a large body is written once, by its reading.
struct BodyBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    static BodyBuffer with_capacity(std::size_t capacity) {
        return BodyBuffer{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]), 0, capacity};
    }
    std::string_view text() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

// Checks that `text` is exactly one JSON document no deeper than kMaxNesting,
// with nothing after it (a NUL included), in one pass. When `capacity` (the
// readable bytes from text.data()) leaves kPayloadPadding spare, no copy is
// made. Errors read "invalid invoke payload: ...".
base::ErrorOr<void> validate_json_payload(std::string_view text, std::size_t capacity);

// Decodes text that validate_json_payload accepted.
nlohmann::json decode_json_payload(std::string_view text);

// Reads a command's named arguments from its payload. Errors read
// "invalid args `KEY` for command `NAME`: REASON".
class Arguments {
public:
    Arguments(const std::string& command, const Payload& payload) : command_(command), payload_(payload) {}

    base::ErrorOr<std::string> required_string(std::string_view key) const;
    base::ErrorOr<std::optional<std::string>> optional_string(std::string_view key) const;
    base::ErrorOr<std::optional<double>> optional_number(std::string_view key) const;
    base::ErrorOr<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    // The raw JSON value of a key, for commands with structured arguments.
    base::ErrorOr<nlohmann::json> required_value(std::string_view key) const;

private:
    const std::string& command_;
    const Payload& payload_;
};

}  // namespace framework
