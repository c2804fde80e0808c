/*
 * Checks the page shown when the server cannot be reached and the status number it displays. The
 * page tests compare a whole document and then the parts put into it: the escaped title, the
 * status text and the retry address as a script literal. The status tests map load errors,
 * certificate flags and HTTP replies to a number, or to no status at all.
 */
#include "shell/offline/offline_page.h"
#include "shell/offline/web_error_status.h"

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::shell::offline {
namespace {

// The whole document for one title and status, byte for byte.
TEST(OfflinePage, TheDocument) {
    // Line breaks in the raw string count, the last one included. The "&" in the address stays
    // bare, because HTML entities are not decoded inside a script element.
    const std::string expected = R"html(<!doctype html>
<html lang="fa" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Web Analytics</title>
<style>
html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,"Segoe UI",Tahoma,sans-serif}
main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;padding:24px;text-align:center}
h1{font-size:22px;margin:0}
p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}
.en{direction:ltr;font-size:13px;color:#7f8ea6}
button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;color:#fff;font-size:15px;cursor:pointer}
small{color:#56657d;direction:ltr}
</style>
</head>
<body>
<main>
<div style="font-size:44px">📡</div>
<h1>Web Analytics</h1>
<p>به کارسازِ کوروان دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.</p>
<p class="en">The Corvane server cannot be reached. Check the internet connection — we retry every 10 seconds.</p>
<button id="r">دوباره بکوش · Retry</button>
<small>کدِ خطا · error 13</small>
</main>
<script>
var U="https://app.corvane.ir/app/analytics?standalone=1&sv=1.0.2.15";
function go(){location.replace(U);}
document.getElementById("r").addEventListener("click",go);
setInterval(go,10000);
</script>
</body>
</html>
)html";
    EXPECT_EQ(offline_page_html("Web Analytics", 13,
                                "https://app.corvane.ir/app/analytics?standalone=1&sv=1.0.2.15"),
              expected);
}

TEST(OfflinePage, EscapingAndTheRetryLiteral) {
    // Single quotes stay as they are, which is enough for text and for attributes in double
    // quotes.
    const std::pair<const char*, const char*> escaped[] = {
        {"Web Analytics", "Web Analytics"},
        {"a<b", "a&lt;b"},
        {"R&D", "R&amp;D"},
        {"&lt;", "&amp;lt;"},  // "&" first: an entity in the title stays visible as typed
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it's"},
        {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"سنجش", "سنجش"},
    };
    for (auto [text, html] : escaped)
        EXPECT_EQ(html_escape(text), html) << text;

    EXPECT_EQ(status_text(-2), "کدِ خطا · error -2");

    const std::pair<const char*, const char*> literals[] = {
        {"https://app.corvane.ir/app/analytics?standalone=1&sv=1.0.2.15",
         R"("https://app.corvane.ir/app/analytics?standalone=1&sv=1.0.2.15")"},
        {R"(https://app.corvane.test/app/a?q=</script><b>&t="x"&s='y')",
         R"("https://app.corvane.test/app/a?q=\u{3c}/script>\u{3c}b>&t=\"x\"&s='y'")"},
    };
    for (auto [address, literal] : literals)
        EXPECT_EQ(retry_address_literal(address), literal) << address;

    // In the page the title is escaped twice over and the literal stands alone.
    std::string page = offline_page_html("<T & \"q\">", 0, "https://h/?a=<");
    // The title lands in two places, and each must hold the escaped form.
    EXPECT_NE(page.find("<title>&lt;T &amp; &quot;q&quot;&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>&lt;T &amp; &quot;q&quot;&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find("var U=\"https://h/?a=\\u{3c}\";"), std::string::npos);
}

// Lets unique_ptr release a GError, which has to go back through g_error_free and not delete.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

TEST(WebErrorStatus, LoadErrors) {
    const GQuark webkit_internal = g_quark_from_static_string("");
    // An absent status differs from 0: cancelled loads and loads interrupted by a policy change
    // have none, while errors without a number of their own get 0. Code numbers repeat between
    // domains, so domain and code must be matched together, as the last two rows check.
    const struct {
        GQuark domain;
        int code;
        std::optional<int> status;
    } cases[] = {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, 0},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 13},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 6},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10},
        {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, 11},
        {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, 0},  // the server closed without a reply
        {G_IO_ERROR, G_IO_ERROR_FAILED, 0},
        {webkit_internal, 0, 15},
        {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, 0},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, 0},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, 0},
        // Same code, another domain.
        {G_IO_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 0},
        {WEBKIT_NETWORK_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 0},
    };
    for (const auto& c : cases) {
        // Built anew for each row and freed at the end of it, also when the expectation fails.
        std::unique_ptr<GError, ErrorFree> error(g_error_new_literal(c.domain, c.code, "x"));
        EXPECT_EQ(status_for_load_error(*error), c.status) << g_quark_to_string(c.domain) << " " << c.code;
    }
}

TEST(WebErrorStatus, CertificatesAndReplies) {
    // Several flags can be set at once, but one status comes out. The combined rows fix the order:
    // wrong identity (1) beats the dates (2), the dates beat revocation (4), and revocation beats
    // an unknown issuer (5).
    const std::pair<int, int> certificates[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, 5},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
        {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED, 1},
        {G_TLS_CERTIFICATE_EXPIRED, 2},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_REVOKED, 2},
        {G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_UNKNOWN_CA, 4},
        {G_TLS_CERTIFICATE_INSECURE, 5},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, 5},
    };
    // The flags were combined as plain ints, and C++ needs an explicit cast back to the enum type.
    for (auto [flags, status] : certificates)
        EXPECT_EQ(status_for_tls_errors(GTlsCertificateFlags(flags)), status) << flags;

    // Replies from 400 to 499 give a status: 17 for 401, 18 for 407 and 0 for the others listed.
    // The rows at 399, 400, 499 and 500 pin both edges, and server errors count as no status, like
    // 0 and 600, which are no valid replies.
    const std::pair<unsigned, std::optional<int>> replies[] = {
        {200, std::nullopt},
        {302, std::nullopt},
        {399, std::nullopt},
        {400, 0},
        {401, 17},
        {403, 0},
        {404, 0},
        {407, 18},
        {499, 0},
        {500, std::nullopt},
        {503, std::nullopt},
        {599, std::nullopt},
        {0, std::nullopt},
        {600, std::nullopt},
    };
    for (auto [http_status, status] : replies)
        EXPECT_EQ(status_for_http_reply(http_status), status) << http_status;
}

}  // namespace
}  // namespace corvane::shell::offline
