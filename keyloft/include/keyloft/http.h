// The platform's sign-in API: four JSON POST requests over HTTPS to the
// platform origin fixed at build time, through one blocking client per
// sign-in configuration.
//
// Every reply comes from the network and is untrusted: it is read only through
// read_json_reply and the field rules of each request, and nothing from it is
// logged. Tokens and tickets never appear in any log or debug output.
#pragma once

#include <base/error_or.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace keyloft {

// Why a sign-in request failed.
enum class NetError : std::uint8_t {
    Refused = 0,      // status 401 or 403
    Unavailable = 1,  // no reply in time, or a status outside 200..299 other than 401/403
    BadReply = 2,     // a 2xx reply whose body is late, not JSON or lacks a required field
};

std::string_view net_error_name(NetError);

// The largest reply body that is read. Real replies are a few hundred bytes; a
// larger one is BadReply, refused while it arrives so that it never fills memory.
inline constexpr std::size_t kMaxReplyBodyBytes = 256 * 1024;

// The session that a ticket is exchanged for. `token` lives in memory only.
struct ClientSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

// The result of a refresh: a fresh access token and the next refresh token.
struct RefreshedSession {
    std::string token;
    std::string refresh_token;
};

struct HttpClientSettings {
    std::optional<std::string> user_agent;                     // none: the client sends no User-Agent
    std::optional<std::chrono::milliseconds> connect_timeout;  // none: the transport's own default
    std::chrono::milliseconds request_timeout{30'000};         // head after sending; body after that

    // "CorvaneDesktop-Signin/0.1.0", 4 s to connect, 8 s for the head and 8 s more for the body.
    static HttpClientSettings signin();
    // The plain client: no User-Agent of its own, no connection time-out, 30 s.
    static HttpClientSettings plain_default();
};

class HttpReply;

// A blocking HTTPS client. Not shared between threads: each sign-in
// configuration builds its own.
class HttpClient {
public:
    static base::ErrorOr<std::unique_ptr<HttpClient>> create(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientSettings& settings() const { return settings_; }

    // POSTs `json_body` with Content-Type application/json to the platform
    // origin followed by `path`, and blocks until the reply's head has arrived.
    // With `bearer_token`, adds "Authorization: Bearer <token>"; a token that
    // cannot stand in a header value is not sent (Unavailable).
    base::ErrorOr<HttpReply, NetError> post_json(std::string_view path, std::string_view json_body,
                                                 std::optional<std::string_view> bearer_token = {});

private:
    struct Handle;
    HttpClient(HttpClientSettings settings, std::unique_ptr<Handle> handle);

    HttpClientSettings settings_;
    std::unique_ptr<Handle> handle_;
};

// A reply whose head has arrived and whose body may still be on its way. It
// owns its transfer; dropping it ends the transfer unread.
class HttpReply {
public:
    HttpReply(HttpReply&&) noexcept;
    HttpReply& operator=(HttpReply&&) noexcept;
    ~HttpReply();

    long status() const;

private:
    friend class HttpClient;
    friend base::ErrorOr<nlohmann::json, NetError> read_json_reply(HttpReply reply);
    struct Transfer;
    explicit HttpReply(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> transfer_;
};

// A new client with the sign-in settings; the plain default when that cannot
// be built. A process that cannot build either ends as an unrecoverable error.
std::unique_ptr<HttpClient> signin_http_client();

// Takes the reply over: 401/403 is Refused and any other non-2xx Unavailable,
// both without reading the body; otherwise the whole body, read within the
// client's request time-out, parsed as one JSON value of any type.
base::ErrorOr<nlohmann::json, NetError> read_json_reply(HttpReply reply);

// POST /api/auth/refresh {"refreshToken":...}: requires string `token` and `refreshToken`.
base::ErrorOr<RefreshedSession, NetError> refresh_session(HttpClient& client, std::string_view refresh_token);

// POST /api/sso/ticket {"panel":"kestrin-desktop"} with the bearer token:
// requires a string `ticket` of at least 16 bytes.
base::ErrorOr<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket":...}: requires an object `user` with
// a non-empty string `id`, and string `token` and `refreshToken`.
base::ErrorOr<ClientSession, NetError> exchange_ticket(HttpClient& client, std::string_view ticket);

// POST /api/auth/logout {"everywhere":true,"refreshToken":...}. The reply is
// dropped unread and any failure is ignored: a sign-out never depends on it.
void send_logout(HttpClient& client, std::string_view refresh_token);

}  // namespace keyloft
