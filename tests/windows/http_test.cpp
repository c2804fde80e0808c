// The sign-in HTTP protocol on WinHTTP under Wine, against platform_server.py on
// 127.0.0.1:443 (https://app.corvane.test inside the sandbox). Each suite runs with the
// server that with_platform starts for it: trusted, untrusted or none.
#include <keyloft/http.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using keyloft::HttpClient;
using keyloft::HttpClientSettings;
using keyloft::NetError;
using Clock = std::chrono::steady_clock;

// EXPECT is used because gtest's ASSERT macros work just in functions that return void. A failed
// create is recorded as a test failure and yields null.
std::unique_ptr<HttpClient> client_with(HttpClientSettings settings) {
    auto client = HttpClient::create(std::move(settings));
    EXPECT_FALSE(client.is_error());
    return client.is_error() ? nullptr : client.release_value();
}

// Starts from the sign-in settings and shortens the request time-out alone, so the time-out tests
// run in seconds.
std::unique_ptr<HttpClient> client_with_timeout(std::chrono::milliseconds request_timeout) {
    HttpClientSettings settings = HttpClientSettings::signin();
    settings.request_timeout = request_timeout;
    return client_with(std::move(settings));
}

// "status N" or the error's name, for tables.
std::string outcome(HttpClient& client, std::string_view path) {
    auto reply = client.post_json(path, "{}");
    if (reply.is_error())
        return std::string(keyloft::net_error_name(reply.error()));
    // The error name can come from either step, the transfer in post_json or the reading of the
    // reply here, and the tables do not tell which.
    auto json = keyloft::read_json_reply(reply.release_value());
    if (json.is_error())
        return std::string(keyloft::net_error_name(json.error()));
    // A success returns the reply's JSON as dump() writes it, compact and without spaces, so
    // expected strings must be spelled that way.
    return json.value().dump();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SigninHttp, StatusClasses) {
    auto client = keyloft::signin_http_client();
    // One client serves all rows in order, so an error reply must leave it usable for the next
    // request.
    const std::pair<const char*, const char*> cases[] = {
        {"/status/200", R"({"ticket":"0123456789abcdef"})"},
        {"/status/201", R"({"ticket":"0123456789abcdef"})"},
        {"/status/401", "refused"},
        {"/status/403", "refused"},
        {"/status/302", "unavailable"},  // never followed
        {"/status/404", "unavailable"},
        {"/status/500", "unavailable"},
        {"/status/503", "unavailable"},
        {"/big", "bad-reply"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(outcome(*client, path), expected) << path;
}

TEST(SigninHttp, SendsTheHeadersAndTheBody) {
    auto client = keyloft::signin_http_client();
    // The third argument is the bare token; the client adds "Bearer " in front. /echo answers with
    // a JSON description of the request it got, header names in lower case.
    auto reply = client->post_json("/echo", R"({"panel":"kestrin-desktop"})", "token-1");
    ASSERT_FALSE(reply.is_error());
    EXPECT_EQ(reply.value().status(), 200);
    // release_value gives the reply away, so its status has to be checked before this line.
    auto echo = keyloft::read_json_reply(reply.release_value());
    ASSERT_FALSE(echo.is_error());
    const auto& request = echo.value();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["version"], "HTTP/1.1");
    EXPECT_EQ(request["body"], R"({"panel":"kestrin-desktop"})");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    EXPECT_EQ(request["headers"]["authorization"], "Bearer token-1");
    EXPECT_EQ(request["headers"]["user-agent"], "CorvaneDesktop-Signin/0.1.0");
    EXPECT_FALSE(request["headers"].contains("cookie"));

    // The plain client sends no User-Agent of its own, and no Authorization unasked.
    auto plain = client_with(HttpClientSettings::plain_default());
    auto plain_reply = plain->post_json("/echo", "{}");
    ASSERT_FALSE(plain_reply.is_error());
    auto plain_echo = keyloft::read_json_reply(plain_reply.release_value());
    ASSERT_FALSE(plain_echo.is_error());
    EXPECT_FALSE(plain_echo.value()["headers"].contains("user-agent"));
    EXPECT_FALSE(plain_echo.value()["headers"].contains("authorization"));

    // A token that cannot stand in a header is never sent.
    EXPECT_EQ(client->post_json("/echo", "{}", "bad\r\nX-Injected: 1").error(), NetError::Unavailable);
}

TEST(SigninHttp, TheFourRequests) {
    auto client = keyloft::signin_http_client();
    auto ticket = keyloft::mint_ticket(*client, "access");
    ASSERT_FALSE(ticket.is_error());
    EXPECT_EQ(ticket.value(), "0123456789abcdef");
    // Takes the ticket just minted, so the steps form one chain: access token to ticket, ticket to
    // session, refresh token to a new access token.
    auto session = keyloft::exchange_ticket(*client, ticket.value());
    ASSERT_FALSE(session.is_error());
    EXPECT_EQ(session.value().user_id, "user-7");
    EXPECT_EQ(session.value().refresh_token, "refresh-token-0123456789");
    auto refreshed = keyloft::refresh_session(*client, "refresh-token-0123456789");
    ASSERT_FALSE(refreshed.is_error());
    EXPECT_EQ(refreshed.value().token, "access");
    // Nothing is checked afterwards, so this step shows just that the call returns.
    keyloft::send_logout(*client, "refresh-token-0123456789");
}

// The head must come within the request time-out of sending.
TEST(SigninHttp, ServerThatNeverAnswersIsUnavailableInTime) {
    auto client = client_with_timeout(1s);
    auto start = Clock::now();
    EXPECT_EQ(outcome(*client, "/hang"), "unavailable");
    // The lower bound shows that the client really waited for the head; a refused connection would
    // also be "unavailable" but would come back sooner. It allows 0.1 s below the 1 s time-out.
    EXPECT_GE(seconds_since(start), 0.9);
    EXPECT_LT(seconds_since(start), 3.0);
}

// The body gets one more request time-out, however steadily it trickles.
TEST(SigninHttp, TricklingBodyIsABadReplyInTime) {
    auto client = client_with_timeout(1500ms);
    auto start = Clock::now();
    EXPECT_EQ(outcome(*client, "/trickle"), "bad-reply");
    // Up to 1.5 s for the head and 1.5 s more for the body make 3 s, which leaves 1.5 s of slack
    // for a slow machine. Once the head is in, running out of time is "bad-reply", not
    // "unavailable".
    EXPECT_LT(seconds_since(start), 4.5);
}

TEST(UntrustedPlatform, CertificateIsAFailureNeverSuccess) {
    auto client = keyloft::signin_http_client();
    // The same path yields a ticket in StatusClasses, so the difference here comes from the
    // server's certificate.
    EXPECT_EQ(outcome(*client, "/status/200"), "unavailable");
    auto ticket = keyloft::mint_ticket(*client, "access");
    ASSERT_TRUE(ticket.is_error());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
}

TEST(NoPlatform, RefusedConnectionIsUnavailable) {
    auto client = keyloft::signin_http_client();
    auto start = Clock::now();
    EXPECT_EQ(outcome(*client, "/status/200"), "unavailable");
    // A refused connection should be reported promptly, not waited out.
    EXPECT_LT(seconds_since(start), 3.0);
}

}  // namespace
