// The sign-in requests and settings, the same over every platform's transport.
#include <keyloft/http.h>

#include <algorithm>

#include "http_common.h"

namespace keyloft {

namespace {

// Compact JSON with keys in ascending byte order (nlohmann's object is a
// std::map). Text that is not valid UTF-8 cannot be written: no body.
std::optional<std::string> compact_json(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The pointer leads into the given object, so it is good only while that object lives unchanged.
// Null stands for a missing key, a value of another type, or a reply that is no object.
const std::string* string_field(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

bool fits_in_header(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative, count
        // as below 0x20 and be refused.
        auto byte = static_cast<unsigned char>(ch);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

base::ErrorOr<nlohmann::json, NetError> parse_json_body(const std::string& body) {
    // Untrusted text from the network: any parse failure is BadReply. The parser
    // stops at a NUL as at the end of the input; no JSON text holds one, so a
    // body with a NUL is no JSON and nothing after it goes unread.
    if (body.find('\0') != std::string::npos)
        return NetError::BadReply;
    try {
        // With exceptions off, a syntax error gives a discarded value instead of a throw. An empty
        // body and text after the first value count as errors too; the catch takes what can still
        // be thrown, such as a failed allocation.
        auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return NetError::BadReply;
        return value;
    } catch (const std::exception&) {
        return NetError::BadReply;
    }
}

std::string_view net_error_name(NetError error) {
    switch (error) {
    case NetError::Refused:
        return "refused";
    case NetError::Unavailable:
        return "unavailable";
    case NetError::BadReply:
        return "bad-reply";
    }
    // Reached only by a value outside the enumerators.
    return "unavailable";
}

// The connect limit runs inside the head's deadline, not on top of it. Head and body each get the
// request time-out, so one request can take about 8 + 8 = 16 seconds.
HttpClientSettings HttpClientSettings::signin() {
    return HttpClientSettings{
        .user_agent = std::string(kUserAgent),
        .connect_timeout = std::chrono::milliseconds(4'000),
        .request_timeout = std::chrono::milliseconds(8'000),
    };
}

HttpClientSettings HttpClientSettings::plain_default() {
    return HttpClientSettings{
        .user_agent = std::nullopt,
        .connect_timeout = std::nullopt,
        .request_timeout = std::chrono::milliseconds(30'000),
    };
}

// A client that cannot take the configured options is replaced by a plain one, which sets no user
// agent or connect limit and waits longer. Failure of that one too is fatal. On libcurl, a failed
// global initialisation fails both attempts.
std::unique_ptr<HttpClient> signin_http_client() {
    auto configured = HttpClient::create(HttpClientSettings::signin());
    if (!configured.is_error())
        return configured.release_value();
    auto plain = HttpClient::create(HttpClientSettings::plain_default());
    if (plain.is_error())
        base::fatal("cannot build the sign-in HTTP client: " + plain.error().text());
    return plain.release_value();
}

// ---- the four requests ----

namespace {

// The common path of the requests that need an answer. A body that cannot be encoded is
// Unavailable without touching the network; transport errors pass through unchanged.
base::ErrorOr<nlohmann::json, NetError> post_and_read(HttpClient& client, std::string_view path,
                                                      const nlohmann::json& body,
                                                      std::optional<std::string_view> bearer_token = {}) {
    auto text = compact_json(body);
    if (!text)
        return NetError::Unavailable;
    auto reply = TRY(client.post_json(path, *text, bearer_token));
    return read_json_reply(std::move(reply));
}

}  // namespace

// Both tokens must be present as strings; a reply with only one of them is BadReply as a whole.
base::ErrorOr<RefreshedSession, NetError> refresh_session(HttpClient& client,
                                                          std::string_view refresh_token) {
    nlohmann::json body = nlohmann::json::object();
    body["refreshToken"] = std::string(refresh_token);
    auto reply = TRY(post_and_read(client, "/api/auth/refresh", body));
    const std::string* token = string_field(reply, "token");
    if (!token)
        return NetError::BadReply;
    const std::string* next_refresh = string_field(reply, "refreshToken");
    if (!next_refresh)
        return NetError::BadReply;
    // Copies the strings, as the pointers lead into reply, which ends with this function.
    return RefreshedSession{.token = *token, .refresh_token = *next_refresh};
}

base::ErrorOr<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token) {
    nlohmann::json body = nlohmann::json::object();
    body["panel"] = "kestrin-desktop";
    // The access token travels in the Authorization header, not in the JSON body. One that no
    // header can carry comes back as Unavailable, with nothing sent.
    auto reply = TRY(post_and_read(client, "/api/sso/ticket", body, access_token));
    const std::string* ticket = string_field(reply, "ticket");
    // A ticket of 15 bytes is refused, one of 16 passes.
    if (!ticket || ticket->size() < 16)
        return NetError::BadReply;
    return *ticket;
}

// Expects {"user":{"id":"…"},"token":"…","refreshToken":"…"} and ignores other keys. The id must
// also be non-empty, and no partly filled session is returned.
base::ErrorOr<ClientSession, NetError> exchange_ticket(HttpClient& client, std::string_view ticket) {
    nlohmann::json body = nlohmann::json::object();
    body["ticket"] = std::string(ticket);
    auto reply = TRY(post_and_read(client, "/api/sso/client-session", body));
    if (!reply.is_object())
        return NetError::BadReply;
    auto user = reply.find("user");
    if (user == reply.end() || !user->is_object())
        return NetError::BadReply;
    const std::string* user_id = string_field(*user, "id");
    if (!user_id || user_id->empty())
        return NetError::BadReply;
    const std::string* token = string_field(reply, "token");
    if (!token)
        return NetError::BadReply;
    const std::string* refresh_token = string_field(reply, "refreshToken");
    if (!refresh_token)
        return NetError::BadReply;
    return ClientSession{.user_id = *user_id, .token = *token, .refresh_token = *refresh_token};
}

// Best effort: the caller learns of no failure. It can still block until the head arrives or the
// client's request time-out passes, 8 seconds with the sign-in settings.
void send_logout(HttpClient& client, std::string_view refresh_token) {
    nlohmann::json body = nlohmann::json::object();
    body["everywhere"] = true;
    body["refreshToken"] = std::string(refresh_token);
    auto text = compact_json(body);
    // A refresh token that is not valid UTF-8 cannot be put into JSON, so no request goes out.
    if (!text)
        return;
    // Only the head is awaited; the reply, whatever it says, is dropped unread.
    (void)client.post_json("/api/auth/logout", *text);
}

}  // namespace keyloft
