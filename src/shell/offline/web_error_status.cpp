#include "shell/offline/web_error_status.h"

#include <webkit2/webkit2.h>

#include <cstring>

namespace corvane::shell::offline {
namespace {

struct Row {
    GQuark domain;
    int code;
    int status;
};

bool domain_named(const GError& error, const char* name) {
    const char* domain = g_quark_to_string(error.domain);
    return domain != nullptr && std::strcmp(domain, name) == 0;
}

}  // namespace

std::optional<int> status_for_load_error(const GError& error) {
    // A stopped load, a newer navigation, a download and an ignored reply.
    if (g_error_matches(&error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(&error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return std::nullopt;

    // Rows marked "seen" were raised by WebKitGTK 2.50 on GLib 2.74; the
    // end-to-end tests load each of them but the unreachable host, which needs
    // a route the test sandbox does not have. The other rows are GLib's codes
    // for the same failures that no set-up here made WebKit raise.
    //
    // Not in the table, because GLib has no code for them: a connection
    // aborted on this side (GLib reports ECONNABORTED as G_IO_ERROR_FAILED),
    // and a redirect to an address that cannot be parsed (WebKit reports it as
    // WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, as for any address it cannot show).
    // Both give 0.
    static const Row rows[] = {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kHostNameNotResolved},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kHostNameNotResolved},  // seen: no name server
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, kHostNameNotResolved},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kCannotConnect},  // seen
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kTimeout},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, kServerUnreachable},     // seen: "No route to host"
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, kServerUnreachable},  // seen
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kConnectionReset},      // seen: "Connection reset by peer"
        {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, kDisconnected},
    };
    for (const Row& row : rows)
        if (error.domain == row.domain && error.code == row.code)
            return row.status;
    // WebKit's network process fails its redirect checks (seen: more than 20
    // redirections) with an error of no named domain.
    if (domain_named(error, ""))
        return kRedirectFailed;
    return kUnknown;
}

int status_for_tls_errors(GTlsCertificateFlags errors) {
    // The first that applies wins. Each flag but "revoked" was seen from
    // WebKitGTK alone; GLib's TLS backend here checks no revocation lists.
    if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY)
        return kCertificateCommonNameIsIncorrect;
    if (errors & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED))
        return kCertificateExpired;
    if (errors & G_TLS_CERTIFICATE_REVOKED)
        return kCertificateRevoked;
    return kCertificateIsInvalid;  // an unknown authority, say
}

std::optional<int> status_for_http_reply(unsigned http_status) {
    // The designed-for webview counts a main-frame 4xx reply as a failed
    // navigation. A 5xx reply is shown as it came: the platform's own
    // maintenance page says more than ours.
    if (http_status == 401)
        return kValidAuthenticationCredentialsRequired;
    if (http_status == 407)
        return kValidProxyAuthenticationRequired;
    if (http_status >= 400 && http_status <= 499)
        return kUnknown;
    return std::nullopt;
}

}  // namespace corvane::shell::offline
