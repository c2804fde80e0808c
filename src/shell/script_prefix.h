// The script prefixes that stand in front of the injected page script and set
// the page globals it reads, and the string quoting they use.
#pragma once

#include <string>
#include <string_view>

namespace corvane::shell {

// A double-quoted script string literal that evaluates back to `text` in
// sloppy and strict code alike. Printable characters stand as themselves;
// NUL, tab, line feed, carriage return, the double quote and the backslash
// take their short escapes; other control and format characters, separators
// other than the plain space, surrogates, private-use and unassigned code
// points and combining marks are written \u{hex}. `text` is read as UTF-8;
// an invalid sequence becomes U+FFFD.
std::string quote_script_string(std::string_view text);

// "window.__CV_PANEL_URL=" + quoted panel address + ";\n", for the further
// windows of the open-window command.
std::string window_script_prefix(std::string_view panel_url);

// The window prefix followed by "window.__CV_BOOT_LANG=" + quoted boot
// language (possibly the empty text) + ";\n", for the main window.
std::string main_window_script_prefix(std::string_view start_address, std::string_view boot_language);

}  // namespace corvane::shell
