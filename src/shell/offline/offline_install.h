// Puts the offline page into a webview: from then on every failed top-level
// navigation of that webview shows the page instead of WebKit's own error
// page, and the page's retries go to the start address.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace corvane::shell::offline {

// On the main thread, once per webview. `title` and `start_address` are kept
// unchanged for as long as the webview lives. `start_address` is where every
// retry goes, whatever address failed.
void install_offline_page(WebKitWebView* webview, std::string title, std::string start_address);

}  // namespace corvane::shell::offline
