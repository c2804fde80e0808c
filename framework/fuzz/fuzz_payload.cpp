// Fuzzes payload validation, which every frame of every page can feed, against
// a second reader: a body is accepted exactly when the DOM reader's event
// parser takes the whole input, finds it no deeper than the limit, and no NUL
// lies in it.
#include <framework/payload.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Depth : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0, deepest = 0;
    bool open() {
        deepest = std::max(deepest, ++depth);
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string padded(reinterpret_cast<const char*>(data), size);
    padded.append(framework::kPayloadPadding, ' ');
    std::string_view text(padded.data(), size);
    auto valid = framework::validate_json_payload(text, padded.size());
    // Unpadded input gives the same verdict.
    if (framework::validate_json_payload(std::string(text), size).is_error() != valid.is_error())
        std::abort();

    Depth depth;
    bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &depth);
    bool expected =
        parsed && depth.deepest <= framework::kMaxNesting && text.find('\0') == std::string_view::npos;
    if (!valid.is_error() != expected)
        std::abort();
    if (valid.is_error() && !valid.error().text().starts_with("invalid invoke payload: "))
        std::abort();
    if (!valid.is_error() && framework::decode_json_payload(text).dump().empty())
        std::abort();
    return 0;
}
