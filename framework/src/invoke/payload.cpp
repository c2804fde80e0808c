// Payload validation. The common case (a body that is fine) takes one pass of
// a validating parser made for speed, which also enforces the nesting limit;
// the answer texts of a refused body are the DOM reader's own, worked out only
// when a body is refused.
#include <framework/payload.h>

#include <simdjson.h>

#include <memory>
#include <string>

namespace framework {

static_assert(kPayloadPadding >= simdjson::SIMDJSON_PADDING);

namespace {

bool nested_deeper_than(std::string_view body, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char byte : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                in_string = false;
        } else if (byte == '"') {
            in_string = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > limit)
                return true;
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

base::Error refused(std::string_view why) {
    return base::Error::from_string("invalid invoke payload: " + std::string(why));
}

// A body the validating parser refused: refused, in the words the answers
// have always used, unless the DOM reader that decodes it takes all of it (a
// leading byte order mark, an integer past 64 bits, which it keeps as
// floating point).
base::ErrorOr<void> second_look(std::string_view text, simdjson::error_code code) {
    if (nested_deeper_than(text, kMaxNesting))
        return refused("nested deeper than " + std::to_string(kMaxNesting) + " levels");
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end());
        (void)value;
    } catch (const nlohmann::json::exception& error) {
        return refused(error.what());
    }
    // The DOM reader took it, but it stops at a NUL: the whole input must be one document.
    if (code == simdjson::TRAILING_CONTENT || text.find('\0') != std::string_view::npos)
        return refused("bytes after the JSON document");
    return {};
}

// Buffers a parser keeps between calls; past this a parser is dropped after
// use, so that one large body does not stay resident.
constexpr std::size_t kKeptCapacity = std::size_t(4) << 20;

std::unique_ptr<simdjson::dom::parser> new_parser() {
    auto parser = std::make_unique<simdjson::dom::parser>(kMaxPayloadBytes);
    if (parser->allocate(4096, kMaxNesting) != simdjson::SUCCESS)
        return nullptr;
    return parser;
}

}  // namespace

base::ErrorOr<void> validate_json_payload(std::string_view text, std::size_t capacity) {
    if (text.size() > kMaxPayloadBytes)
        return refused("larger than " + std::to_string(kMaxPayloadBytes) + " bytes");
    // One per thread, reused: the main thread validates every call.
    thread_local std::unique_ptr<simdjson::dom::parser> parser;
    if (!parser && !(parser = new_parser()))
        return refused("out of memory");
    bool padded = capacity >= text.size() + simdjson::SIMDJSON_PADDING;
    simdjson::error_code code =
        parser->parse(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), !padded).error();
    if (parser->capacity() > kKeptCapacity)
        parser.reset();
    if (code != simdjson::SUCCESS)
        return second_look(text, code);
    return {};
}

nlohmann::json decode_json_payload(std::string_view text) {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    return value.is_discarded() ? nlohmann::json() : value;
}

}  // namespace framework
