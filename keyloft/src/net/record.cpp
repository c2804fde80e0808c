#include <keyloft/record.h>

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace keyloft {
namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// SAX handler of the strict decoder. It sees every member and number kind, which
// a DOM parse would hide (duplicates overwrite, 1.0 becomes 1). The stored text is
// untrusted: any other standalone or tool of the user may have written it.
class RecordSax {
public:
    using json = nlohmann::json;

    bool null() { return scalar_slot() == Slot::Unknown; }
    bool boolean(bool) { return scalar_slot() == Slot::Unknown; }
    bool number_integer(json::number_integer_t value) {
        Slot slot = scalar_slot();
        switch (slot) {
        case Slot::Unknown:
            return true;
        case Slot::UpdatedAt:
            record_.updated_at = value;
            return true;
        case Slot::Version:
            // nlohmann reports "-0" here; a negative sign is no version.
            if (value != 0)
                return false;
            record_.v = 0;
            return true;
        default:
            return false;
        }
    }
    bool number_unsigned(json::number_unsigned_t value) {
        Slot slot = scalar_slot();
        switch (slot) {
        case Slot::Unknown:
            return true;
        case Slot::Version:
            if (value > 255)
                return false;
            record_.v = static_cast<uint8_t>(value);
            return true;
        case Slot::UpdatedAt:
            if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max()))
                return false;
            record_.updated_at = static_cast<int64_t>(value);
            return true;
        default:
            return false;
        }
    }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar_slot() == Slot::Unknown; }
    bool string(json::string_t& value) {
        Slot slot = scalar_slot();
        switch (slot) {
        case Slot::Unknown:
            return true;
        case Slot::UserId:
            record_.user_id = std::move(value);
            return true;
        case Slot::RefreshToken:
            record_.refresh_token = std::move(value);
            return true;
        default:
            return false;
        }
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(size_t) { return start_container(/*is_array=*/false); }
    bool start_array(size_t) { return start_container(/*is_array=*/true); }
    bool end_object() { return end_container(); }
    bool end_array() { return end_container(); }

    bool key(json::string_t& key) {
        if (depth_ != 1)
            return true;
        Slot slot = Slot::Unknown;
        if (key == "v")
            slot = Slot::Version;
        else if (key == "user_id")
            slot = Slot::UserId;
        else if (key == "refresh_token")
            slot = Slot::RefreshToken;
        else if (key == "updated_at")
            slot = Slot::UpdatedAt;
        if (slot != Slot::Unknown) {
            auto& seen = seen_[static_cast<size_t>(slot)];
            if (seen)
                return false;
            seen = true;
        }
        pending_ = slot;
        return true;
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // After a complete parse: the required members are there.
    bool complete() const {
        if (top_is_array_)
            return array_index_ >= 3;
        return seen_[static_cast<size_t>(Slot::Version)] && seen_[static_cast<size_t>(Slot::UserId)] &&
               seen_[static_cast<size_t>(Slot::RefreshToken)];
    }
    SharedRecord take_record() { return std::move(record_); }

private:
    enum class Slot : uint8_t { Version, UserId, RefreshToken, UpdatedAt, Unknown, Invalid };

    // Which field the value that starts now fills; Unknown for a skipped value.
    Slot take_slot() {
        if (depth_ == 0)
            return Slot::Invalid;  // a scalar at the top
        if (depth_ > 1)
            return Slot::Unknown;  // inside a skipped value
        if (top_is_array_) {
            size_t index = array_index_++;
            return index < 4 ? static_cast<Slot>(index) : Slot::Invalid;
        }
        Slot slot = pending_;
        pending_ = Slot::Invalid;
        return slot;
    }
    Slot scalar_slot() { return take_slot(); }

    bool start_container(bool is_array) {
        if (depth_ == 0) {
            top_is_array_ = is_array;
            depth_ = 1;
            return true;
        }
        // Only a skipped member may hold a nested value; every field is a scalar.
        if (take_slot() != Slot::Unknown)
            return false;
        ++depth_;
        return true;
    }
    bool end_container() {
        --depth_;
        return true;
    }

    SharedRecord record_{};
    std::array<bool, 4> seen_{};
    Slot pending_ = Slot::Invalid;
    size_t array_index_ = 0;
    size_t depth_ = 0;
    bool top_is_array_ = false;
};

}  // namespace

bool is_valid_user_id(std::string_view user_id) {
    if (user_id.empty() || user_id.size() > 64)
        return false;
    for (unsigned char c : user_id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool is_valid_refresh_token(std::string_view refresh_token) {
    if (refresh_token.size() < 16 || refresh_token.size() > 4096)
        return false;
    for (unsigned char c : refresh_token) {
        if (!is_ascii_alnum(c) &&
            std::string_view("+-./=_~").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    }
    return true;
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token,
                                                 const WallClockMs& clock) {
    if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token))
        return std::nullopt;
    return SharedRecord{1, std::string(user_id), std::string(refresh_token), clock()};
}

bool SharedRecord::is_valid() const {
    return v == 1 && is_valid_user_id(user_id) && is_valid_refresh_token(refresh_token);
}

std::string SharedRecord::to_json() const {
    std::string out;
    out.reserve(64 + user_id.size() + refresh_token.size());
    out += "{\"v\":";
    out += std::to_string(v);
    out += ",\"user_id\":";
    append_json_string(out, user_id);
    out += ",\"refresh_token\":";
    append_json_string(out, refresh_token);
    out += ",\"updated_at\":";
    out += std::to_string(updated_at);
    out += '}';
    return out;
}

std::optional<SharedRecord> decode_record(std::string_view stored_text) {
    // Only an object or an array may start the text (after JSON white space); this
    // also keeps the parser from skipping a byte-order mark.
    size_t first = stored_text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || (stored_text[first] != '{' && stored_text[first] != '['))
        return std::nullopt;
    // The parser takes a NUL for the end of the input and would ignore whatever
    // follows it. No JSON text holds a raw NUL, so a text with one is no record.
    if (stored_text.find('\0') != std::string_view::npos)
        return std::nullopt;
    RecordSax sax;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(stored_text.begin(), stored_text.end(), &sax,
                                           nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed || !sax.complete())
        return std::nullopt;
    SharedRecord record = sax.take_record();
    if (!record.is_valid())
        return std::nullopt;
    return record;
}

}  // namespace keyloft
