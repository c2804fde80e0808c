// Fuzzes the argument readers on every body validation lets through: each
// reader either gives a value of its kind or an argument error naming the key
// and the command, for the keys the body has and for keys it lacks.
#include <framework/payload.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename T>
void check(const base::ErrorOr<T>& result, const std::string& key) {
    if (result.is_error() &&
        !result.error().text().starts_with("invalid args `" + key + "` for command `cmd`: "))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (framework::validate_json_payload(text, size).is_error())
        return 0;
    const std::string command = "cmd";
    framework::Payload payload = framework::decode_json_payload(text);
    std::vector<std::string> keys = {"", "text", "missing"};
    const auto& value = std::get<nlohmann::json>(payload);
    if (value.is_object()) {
        for (auto& [key, item] : value.items())
            keys.push_back(key);
    }
    framework::Arguments args(command, payload);
    for (const auto& key : keys) {
        check(args.required_string(key), key);
        check(args.optional_string(key), key);
        check(args.optional_number(key), key);
        auto u64 = args.optional_u64(key);
        check(u64, key);
        auto raw = args.required_value(key);
        check(raw, key);
        // A value the reader gives is what the body holds under that key.
        if (!raw.is_error() && !(value.is_object() && value.contains(key) && value.at(key) == raw.value()))
            std::abort();
    }
    return 0;
}
