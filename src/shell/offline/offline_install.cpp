#include "shell/offline/offline_install.h"

#include "shell/offline/offline_page.h"
#include "shell/offline/web_error_status.h"

#include <webkit2/webkit2.h>

namespace corvane::shell::offline {
namespace {

// The two texts captured at installation; nothing else is kept.
struct Captured {
    std::string title;
    std::string start_address;
};

constexpr const char* kCapturedKey = "corvane-offline-page";

// The page is a document of its own at the failing address, which keeps the
// back/forward list right.
void show_page(WebKitWebView* webview, const Captured& captured, const char* failing_uri, int status) {
    const std::string html = offline_page_html(captured.title, status, captured.start_address);
    webkit_web_view_load_alternate_html(webview, html.c_str(), failing_uri, failing_uri);
}

// Raised for the main frame only. Handled in every case, so that WebKit's
// own error page never shows; a cancelled load leaves the current document.
gboolean on_load_failed(WebKitWebView* webview, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    if (auto status = status_for_load_error(*error))
        show_page(webview, *static_cast<const Captured*>(data), failing_uri, *status);
    return TRUE;
}

// Raised before load-failed for a refused server certificate; handling it
// here keeps load-failed from drawing the page a second time.
gboolean on_load_failed_with_tls_errors(WebKitWebView* webview, gchar* failing_uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
    show_page(webview, *static_cast<const Captured*>(data), failing_uri, status_for_tls_errors(errors));
    return TRUE;
}

// A main-frame reply that counts as a failed navigation is never shown: the
// reply is refused (which WebKit reports as a load interrupted by policy, a
// cancel) and the page takes its place.
gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* reply = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(reply))
        return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(reply);
    auto status = status_for_http_reply(webkit_uri_response_get_status_code(response));
    if (!status)
        return FALSE;
    // The address before the decision ends: the reply goes with it.
    std::string address = webkit_uri_response_get_uri(response);
    webkit_policy_decision_ignore(decision);
    show_page(webview, *static_cast<const Captured*>(data), address.c_str(), *status);
    return TRUE;
}

}  // namespace

void install_offline_page(WebKitWebView* webview, std::string title, std::string start_address) {
    auto* captured = new Captured{std::move(title), std::move(start_address)};
    // Freed with the webview, after its signal handlers are gone.
    g_object_set_data_full(G_OBJECT(webview), kCapturedKey, captured,
                           [](gpointer data) { delete static_cast<Captured*>(data); });
    g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), captured);
    g_signal_connect(webview, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                     captured);
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), captured);
}

}  // namespace corvane::shell::offline
