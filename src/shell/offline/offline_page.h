// The offline page's document: the bilingual text that the main window shows
// in place of the webview's own error page when a top-level navigation fails.
#pragma once

#include <string>
#include <string_view>

namespace corvane::shell::offline {

// How often the page goes back to the start address, in milliseconds.
inline constexpr int kRetryIntervalMs = 10000;

// "&", "<", ">" and the double quote as entities, in that order; every other
// character, the single quote included, stays as it is.
std::string html_escape(std::string_view text);

// "کدِ خطا · error " followed by `status` in decimal.
std::string status_text(int status);

// The start address as a script string literal that yields it exactly, with
// every "<" in code-point form so that the literal cannot end the script
// element it stands in.
std::string retry_address_literal(std::string_view start_address);

// The whole document for one failure: `title` in the document title and the
// heading, the status text in the small print, and a script that replaces the
// document with `start_address` on the button and every 10 s.
std::string offline_page_html(std::string_view title, int status, std::string_view start_address);

}  // namespace corvane::shell::offline
