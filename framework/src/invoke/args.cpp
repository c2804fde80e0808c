// Reading a command's named arguments from its payload.
//
// Trust boundary: the payload is page input; every reader checks kind and range.
#include <framework/payload.h>

#include <cmath>

namespace framework {

namespace {

// Gives reader errors one shape, such as: invalid args `name` for command `open`: invalid type:
// null, expected a string.
base::Error args_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return base::Error::from_string(std::move(text));
}

// How the JSON reader names what it found.
std::string unexpected(const nlohmann::json& value) {
    // Scalars are shown with their value, containers only by kind, which keeps messages short: 5
    // gives integer `5`, while [1, 2] gives sequence.
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
        // dump adds the quotes and escapes of JSON, so no backticks are needed.
        return "string " + value.dump();
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

constexpr std::string_view kU64 = "a non-negative integer up to 18446744073709551615";

// The value under `key`: null when absent (optional readers), an error when
// the payload is bytes, or absent and required.
base::ErrorOr<const nlohmann::json*> lookup(const std::string& command, const Payload& payload,
                                            std::string_view key, bool required) {
    // Static, so the pointer returned for an absent optional key stays valid. For a key that is
    // found, the pointer leads into the payload and lasts only as long as that value.
    static const nlohmann::json null_value;
    // This test must come before std::get, which throws when the variant holds bytes.
    if (std::holds_alternative<Bytes>(payload))
        return args_error(key, command,
                          "command " + command + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload");
    const auto& json = std::get<nlohmann::json>(payload);
    // JSON that is not an object, such as an array or a number, has no keys, so the key counts as
    // absent.
    if (json.is_object()) {
        auto it = json.find(key);
        if (it != json.end())
            return &*it;
    }
    if (required)
        return args_error(key, command, "command " + command + " missing required key " + std::string(key));
    return &null_value;
}

}  // namespace

// An explicit null is present for lookup and then fails the string test, so its message differs
// from that of a missing key.
base::ErrorOr<std::string> Arguments::required_string(std::string_view key) const {
    const nlohmann::json* value = TRY(lookup(command_, payload_, key, true));
    if (!value->is_string())
        return args_error(key, command_, invalid_type(*value, "a string"));
    return value->get<std::string>();
}

base::ErrorOr<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
    const nlohmann::json* value = TRY(lookup(command_, payload_, key, false));
    // An absent key and an explicit null both give an empty optional.
    if (value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return args_error(key, command_, invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

base::ErrorOr<std::optional<double>> Arguments::optional_number(std::string_view key) const {
    const nlohmann::json* value = TRY(lookup(command_, payload_, key, false));
    if (value->is_null())
        return std::optional<double>();
    if (!value->is_number())
        return args_error(key, command_, invalid_type(*value, "a number"));
    // Integers pass the number test too. Beyond 2^53 the conversion to double may round them.
    return std::optional<double>(value->get<double>());
}

base::ErrorOr<std::optional<std::uint64_t>> Arguments::optional_u64(std::string_view key) const {
    const nlohmann::json* value = TRY(lookup(command_, payload_, key, false));
    if (value->is_null())
        return std::optional<std::uint64_t>();
    // Unsigned goes first because is_number_integer is true for it as well. Reading 2^63 through
    // the signed branch would make it negative.
    if (value->is_number_unsigned())
        return std::optional<std::uint64_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) {
        // Signed only when negative: the reader gives non-negative ones as unsigned.
        if (value->get<std::int64_t>() >= 0)
            return std::optional<std::uint64_t>(std::uint64_t(value->get<std::int64_t>()));
        // -5 ends here: the kind is right, so the message says invalid value rather than invalid
        // type.
        return args_error(key, command_,
                          "invalid value: " + unexpected(*value) + ", expected " + std::string(kU64));
    }
    if (value->is_number_float()) {
        // Beyond the 64-bit range the reader keeps integers as floating point.
        double number = value->get<double>();
        // Whole numbers out of range get the range message: 18446744073709551616, which is 2^64,
        // arrives as floating point and ends here. Both 1.5 and 3.0 go on to the invalid type
        // message, so a whole number written as a float is refused as well.
        if (std::isfinite(number) && number == std::floor(number) &&
            (number < 0 || number >= 18446744073709551616.0))
            return args_error(key, command_,
                              "invalid value: " + unexpected(*value) + ", expected " + std::string(kU64));
    }
    return args_error(key, command_, invalid_type(*value, kU64));
}

// Accepts each JSON kind, null included, provided the key is there. The result is a copy and does
// not depend on the payload.
base::ErrorOr<nlohmann::json> Arguments::required_value(std::string_view key) const {
    const nlohmann::json* value = TRY(lookup(command_, payload_, key, true));
    return *value;
}

}  // namespace framework
