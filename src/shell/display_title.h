// The window title, in the user's interface language: "سنجش" for Persian,
// "Web Analytics" for everything else. The interface language comes from the
// locale environment the way gettext picks the language of messages, and is
// mapped to the Windows-style primary language identifier that the title
// rule is written for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// Reads one environment variable; empty optional when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> read_process_environment(std::string_view name);

inline constexpr std::uint16_t kNeutralLanguage = 0x00;
inline constexpr std::uint16_t kPersianLanguage = 0x29;

// The primary language identifier (Persian 0x29, English 0x09, Arabic 0x01,
// ...) of a language code such as "fa", "fa_IR.UTF-8" or "pt_BR@euro";
// kNeutralLanguage for a code it does not know.
std::uint16_t primary_language_of(std::string_view locale_name);

// The message language of the environment, as a primary language identifier:
// the locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG ("C"
// when none is set). In the "C" or "POSIX" locale the language is neutral and
// LANGUAGE is ignored, as gettext ignores it there. Otherwise a non-empty
// LANGUAGE list wins: its first entry whose language is known; neutral when
// none is. Without LANGUAGE, the locale's own language.
std::uint16_t user_interface_language(const EnvironmentLookup& environment);

// The title rule on a language identifier: only its low 10 bits count.
std::string display_title_for(std::uint16_t language_id);

std::string display_title(const EnvironmentLookup& environment);
// From the process environment.
std::string display_title();

}  // namespace corvane::shell
