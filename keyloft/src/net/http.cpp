// The sign-in HTTP client on libcurl. A request runs on a private multi handle
// so that the head and the body each get their own deadline: the head must
// arrive within the request time-out of sending, and the body within a
// further request time-out from the moment it is read.
#include <keyloft/http.h>

#include <corvane/deployment.h>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace keyloft {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "CorvaneDesktop-Signin/0.1.0";

base::ErrorOr<void> ensure_curl_initialised() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        return base::Error::from_string(std::string("curl_global_init: ") + curl_easy_strerror(result));
    return {};
}

// A value that an HTTP header can carry: no control character other than the
// horizontal tab, and no DEL. Bytes from 0x80 up pass as they are.
bool fits_in_header(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto byte = static_cast<unsigned char>(ch);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// Compact JSON with keys in ascending byte order (nlohmann's object is a
// std::map). Text that is not valid UTF-8 cannot be written: no body.
std::optional<std::string> compact_json(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

const std::string* string_field(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

std::string_view net_error_name(NetError error) {
    switch (error) {
    case NetError::Refused:
        return "refused";
    case NetError::Unavailable:
        return "unavailable";
    case NetError::BadReply:
        return "bad-reply";
    }
    return "unavailable";
}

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

// ---- the client: a configured easy handle that every request copies ----

struct HttpClient::Handle {
    CURL* prototype = nullptr;
    ~Handle() {
        if (prototype)
            curl_easy_cleanup(prototype);
    }
};

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<Handle> handle)
    : settings_(std::move(settings)), handle_(std::move(handle)) {}

HttpClient::~HttpClient() = default;

base::ErrorOr<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
    TRY(ensure_curl_initialised());
    auto handle = std::make_unique<Handle>();
    handle->prototype = curl_easy_init();
    if (!handle->prototype)
        return base::Error::from_string("curl_easy_init failed");
    CURL* easy = handle->prototype;

    CURLcode status = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (status == CURLE_OK)
            status = curl_easy_setopt(easy, option, value);
    };
    // Never CURLOPT_VERBOSE or a debug callback: the Authorization header must
    // not reach any output.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // HTTP/1.1 has no header compression, so the bearer token is never put
    // into a compression table.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (settings.user_agent)
        set(CURLOPT_USERAGENT, settings.user_agent->c_str());
    if (settings.connect_timeout)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count()));
    if (status != CURLE_OK)
        return base::Error::from_string(std::string("curl_easy_setopt: ") + curl_easy_strerror(status));

    return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(handle)));
}

std::unique_ptr<HttpClient> signin_http_client() {
    auto configured = HttpClient::create(HttpClientSettings::signin());
    if (!configured.is_error())
        return configured.release_value();
    auto plain = HttpClient::create(HttpClientSettings::plain_default());
    if (plain.is_error())
        base::fatal("cannot build the sign-in HTTP client: " + plain.error().text());
    return plain.release_value();
}

// ---- one request in flight ----

struct HttpReply::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::chrono::milliseconds request_timeout{};

    long status = 0;  // of the last status line seen
    bool head_done = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string body;
    bool body_too_large = false;

    ~Transfer() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 200 OK": three digits after the first blank.
            auto blank = line.find(' ');
            long code = 0;
            if (blank != std::string_view::npos && line.size() >= blank + 4) {
                for (size_t i = blank + 1; i < blank + 4; ++i) {
                    char ch = line[i];
                    code = (ch >= '0' && ch <= '9') ? code * 10 + (ch - '0') : -1000;
                }
            }
            self->status = code < 0 ? 0 : code;
        } else if (line == "\r\n" || line == "\n") {
            // The end of a head; an interim 1xx head is followed by the real one.
            if (self->status >= 200)
                self->head_done = true;
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        // Refused as it arrives: a short count ends the transfer with an error.
        if (size * count > kMaxReplyBodyBytes - self->body.size()) {
            self->body_too_large = true;
            return 0;
        }
        self->body.append(data, size * count);
        return size * count;
    }

    enum class Pumped { Reached, Finished, TimedOut };

    // Drives the transfer until the head is in (when `until_head`), the
    // transfer has ended, or the deadline has passed.
    Pumped pump(Clock::time_point deadline, bool until_head) {
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                finished = true;
                result = CURLE_RECV_ERROR;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (until_head && head_done)
                return Pumped::Reached;
            if (finished)
                return Pumped::Finished;
            auto now = Clock::now();
            if (now >= deadline)
                return Pumped::TimedOut;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)),
                            nullptr);
        }
    }
};

HttpReply::HttpReply(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

long HttpReply::status() const {
    return transfer_ ? transfer_->status : 0;
}

base::ErrorOr<HttpReply, NetError> HttpClient::post_json(std::string_view path, std::string_view json_body,
                                                         std::optional<std::string_view> bearer_token) {
    if (bearer_token && !fits_in_header(*bearer_token))
        return NetError::Unavailable;

    auto transfer = std::make_unique<HttpReply::Transfer>();
    transfer->request_timeout = settings_.request_timeout;
    transfer->easy = curl_easy_duphandle(handle_->prototype);
    transfer->multi = curl_multi_init();
    if (!transfer->easy || !transfer->multi)
        return NetError::Unavailable;

    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(transfer->headers, line.c_str());
        if (grown)
            transfer->headers = grown;
        return grown != nullptr;
    };
    bool headers_ok = append("Content-Type: application/json") && append("Expect:");
    if (bearer_token)
        headers_ok = headers_ok && append("Authorization: Bearer " + std::string(*bearer_token));
    if (!headers_ok)
        return NetError::Unavailable;

    std::string url = std::string(corvane::deployment::kPlatformOrigin) + std::string(path);
    CURL* easy = transfer->easy;
    CURLcode status = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (status == CURLE_OK)
            status = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    set(CURLOPT_COPYPOSTFIELDS, json_body.data());
    set(CURLOPT_HTTPHEADER, transfer->headers);
    set(CURLOPT_HEADERFUNCTION, &HttpReply::Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_WRITEFUNCTION, &HttpReply::Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
    if (status != CURLE_OK)
        return NetError::Unavailable;
    if (curl_multi_add_handle(transfer->multi, easy) != CURLM_OK)
        return NetError::Unavailable;

    auto pumped = transfer->pump(Clock::now() + settings_.request_timeout, /*until_head=*/true);
    if (pumped != HttpReply::Transfer::Pumped::Reached && !transfer->head_done)
        return NetError::Unavailable;
    return HttpReply(std::move(transfer));
}

base::ErrorOr<nlohmann::json, NetError> read_json_reply(HttpReply reply) {
    VERIFY(reply.transfer_);
    auto& transfer = *reply.transfer_;
    if (transfer.status == 401 || transfer.status == 403)
        return NetError::Refused;
    if (transfer.status < 200 || transfer.status > 299)
        return NetError::Unavailable;

    if (!transfer.finished) {
        auto pumped = transfer.pump(Clock::now() + transfer.request_timeout, /*until_head=*/false);
        if (pumped == HttpReply::Transfer::Pumped::TimedOut)
            return NetError::BadReply;
    }
    if (transfer.result != CURLE_OK || transfer.body_too_large)
        return NetError::BadReply;

    // Untrusted text from the network: any parse failure is BadReply. The parser
    // stops at a NUL as at the end of the input; no JSON text holds one, so a
    // body with a NUL is no JSON and nothing after it goes unread.
    if (transfer.body.find('\0') != std::string::npos)
        return NetError::BadReply;
    try {
        auto value = nlohmann::json::parse(transfer.body, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return NetError::BadReply;
        return value;
    } catch (const std::exception&) {
        return NetError::BadReply;
    }
}

// ---- the four requests ----

namespace {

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
    return RefreshedSession{.token = *token, .refresh_token = *next_refresh};
}

base::ErrorOr<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token) {
    nlohmann::json body = nlohmann::json::object();
    body["panel"] = "kestrin-desktop";
    auto reply = TRY(post_and_read(client, "/api/sso/ticket", body, access_token));
    const std::string* ticket = string_field(reply, "ticket");
    if (!ticket || ticket->size() < 16)
        return NetError::BadReply;
    return *ticket;
}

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

void send_logout(HttpClient& client, std::string_view refresh_token) {
    nlohmann::json body = nlohmann::json::object();
    body["everywhere"] = true;
    body["refreshToken"] = std::string(refresh_token);
    auto text = compact_json(body);
    if (!text)
        return;
    // Only the head is awaited; the reply, whatever it says, is dropped unread.
    (void)client.post_json("/api/auth/logout", *text);
}

}  // namespace keyloft
