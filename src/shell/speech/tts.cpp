#include "shell/speech/tts.h"

#include "shell/process.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::shell {
namespace {

// The first `limit` code points of `text`; an invalid UTF-8 sequence counts
// as one, so the cut never splits a sequence.
std::string_view cut_to_scalars(std::string_view text, std::size_t limit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t offset = 0;
    for (std::size_t count = 0; count < limit && offset < length; ++count)
        U8_FWD_1(bytes, offset, length);
    return text.substr(0, static_cast<std::size_t>(offset));
}

// Empty, or only Unicode white space (line breaks included).
bool is_blank(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

// The tool's "-r" value: 1.0 is normal speed, 0.1 and 2.0 are the slowest
// and fastest the page can ask for, mapped to -90 and 100.
int32_t speech_rate_value(std::optional<double> rate) {
    double requested = rate.value_or(1.0);
    // Converting an out-of-range double to float is undefined; such a number
    // means "as fast or as slow as possible" anyway.
    float r = std::isfinite(requested) && std::fabs(requested) > std::numeric_limits<float>::max()
                  ? (requested > 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity()
                  : static_cast<float>(requested);
    float c = std::clamp(r, 0.1f, 2.0f);  // a NaN stays NaN
    float x = (c - 1.0f) * 100.0f;
    float rounded = std::round(x);  // halves away from zero
    int32_t value;
    if (std::isnan(rounded))
        value = 0;
    else if (rounded >= 2147483648.0f)
        value = std::numeric_limits<int32_t>::max();
    else if (rounded < -2147483648.0f)
        value = std::numeric_limits<int32_t>::min();
    else
        value = static_cast<int32_t>(rounded);
    return std::clamp<int32_t>(value, -100, 100);
}

// The tool's "-l" value: the primary subtag of a tag such as "fa-IR" or
// "en_US"; empty when the tag is empty or starts with a separator.
std::string_view language_value(std::string_view lang) {
    return lang.substr(0, lang.find_first_of("-_"));
}

// Waited; its output is the user's to see, and whether it worked does not
// matter: a failed cancel must not keep the next text from being spoken.
void cancel_speech(std::string_view tool) {
    const std::string argv[] = {std::string(tool), "-C"};
    (void)run_and_wait(argv, ChildOutput::Inherit);
}

}  // namespace

std::optional<std::string_view> find_tts_backend() {
    const std::string argv[] = {"which", std::string(kSpeechTool)};
    auto lookup = run_and_wait(argv, ChildOutput::Discard);
    if (lookup.is_error() || !lookup.value().exit.success())
        return std::nullopt;
    return kSpeechTool;
}

bool tts_available() {
    // Page requests may arrive on several threads at once; the first one
    // probes and every other waits for its answer.
    static const bool available = find_tts_backend().has_value();
    return available;
}

// `text`, `lang` and `rate` come from the page and are untrusted. They reach
// the tool only as separate argv elements (no shell), and "--" ends the
// options before the text, so a text such as "-C" or "--help" is spoken
// rather than taken as an option. The language value holds no "-" and the
// rate is a number, so neither can pose as an option either.
base::ErrorOr<void> tts_speak(std::string_view text, std::optional<std::string_view> lang,
                              std::optional<double> rate) {
    auto tool = find_tts_backend();
    if (!tool)
        return base::Error::from_string("no tts backend");

    std::string_view spoken = cut_to_scalars(text, kSpeechTextLimit);
    if (is_blank(spoken))
        return {};

    std::optional<std::string_view> language;
    if (lang)
        language = language_value(*lang);
    // A program argument ends at its first NUL; rather than speak a silently
    // shortened text, refuse it before anything is cancelled.
    if (spoken.find('\0') != std::string_view::npos)
        return base::Error::from_string("tts_speak: text contains a NUL character");
    if (language && language->find('\0') != std::string_view::npos)
        return base::Error::from_string("tts_speak: lang contains a NUL character");

    cancel_speech(*tool);

    std::vector<std::string> argv = {std::string(*tool), "-r", std::to_string(speech_rate_value(rate))};
    if (language) {
        argv.emplace_back("-l");
        argv.emplace_back(*language);
    }
    argv.emplace_back("--");
    argv.emplace_back(spoken);
    // Never tracked: a later "-C" run is what stops it.
    TRY(start_detached(argv, ChildOutput::Discard));
    return {};
}

void tts_stop() {
    if (auto tool = find_tts_backend())
        cancel_speech(*tool);
}

}  // namespace corvane::shell
