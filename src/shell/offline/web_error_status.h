// The number the offline page shows for a failed top-level navigation: the
// web-error status of the webview the page was designed for, worked out from
// what WebKitGTK reports. One table, in web_error_status.cpp.
#pragma once

#include <gio/gio.h>

#include <optional>

namespace corvane::shell::offline {

// The statuses the page can show.
enum WebErrorStatus : int {
    kUnknown = 0,
    kCertificateCommonNameIsIncorrect = 1,
    kCertificateExpired = 2,
    kCertificateRevoked = 4,
    kCertificateIsInvalid = 5,
    kServerUnreachable = 6,
    kTimeout = 7,
    kConnectionReset = 10,
    kDisconnected = 11,
    kCannotConnect = 12,
    kHostNameNotResolved = 13,
    kRedirectFailed = 15,
    kValidAuthenticationCredentialsRequired = 17,
    kValidProxyAuthenticationRequired = 18,
};

// The status of a load that failed with `error`; none for a cancelled load,
// which leaves the current document in place.
std::optional<int> status_for_load_error(const GError& error);

// The status of a load refused for its server certificate (`errors` non-empty).
int status_for_tls_errors(GTlsCertificateFlags errors);

// The status of a main-frame reply with HTTP status `http_status` that the
// page replaces; none for a reply that is shown as it came.
std::optional<int> status_for_http_reply(unsigned http_status);

}  // namespace corvane::shell::offline
