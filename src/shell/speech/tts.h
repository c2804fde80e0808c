// Text-to-speech through the speech-dispatcher command-line client. The page
// keeps its own speech wherever the tool is missing: tts_available() answers
// false, tts_speak() fails with "no tts backend", tts_stop() does nothing.
#pragma once

#include <base/error_or.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::shell {

// The only speech tool the shell knows, run by name from PATH.
inline constexpr std::string_view kSpeechTool = "spd-say";

// At most this many Unicode scalar values of a text are spoken.
inline constexpr std::size_t kSpeechTextLimit = 400;

// Asks "which" for the speech tool; a fresh lookup on every call.
std::optional<std::string_view> find_tts_backend();

// Whether the speech tool was found by the first call in this process; later
// calls answer the same, even after the tool is installed or removed.
bool tts_available();

// Cancels current speech and starts the tool on the first 400 scalar values of
// `text`, without waiting for it. `rate` 1.0 is the tool's normal speed; `lang`
// is a language tag whose first subtag goes to the tool. A blank text speaks
// nothing. Fails with "no tts backend", or with the start failure's text.
base::ErrorOr<void> tts_speak(std::string_view text, std::optional<std::string_view> lang,
                              std::optional<double> rate);

// Cancels current speech when the tool is there; never fails.
void tts_stop();

}  // namespace corvane::shell
