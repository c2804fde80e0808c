// The sign-in HTTP client on libcurl. A request runs on a private multi handle
// so that the head and the body each get their own deadline: the head must
// arrive within the request time-out of sending, and the body within a
// further request time-out from the moment it is read.
#include <keyloft/http.h>

#include <corvane/deployment.h>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "http_common.h"

namespace keyloft {

namespace {

using Clock = std::chrono::steady_clock;

// The outcome is kept in a static, so a failed initialisation is not tried again and later calls
// report the same error. call_once makes threads that arrive together wait for the one that runs
// it.
base::ErrorOr<void> ensure_curl_initialised() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        return base::Error::from_string(std::string("curl_global_init: ") + curl_easy_strerror(result));
    return {};
}

}  // namespace

// ---- the client: a configured easy handle that every request copies ----

struct HttpClient::Handle {
    // Carries options only; no request runs on it. post_json duplicates it, so one request's URL,
    // headers and body never reach the next.
    CURL* prototype = nullptr;
    ~Handle() {
        if (prototype)
            curl_easy_cleanup(prototype);
    }
};

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<Handle> handle)
    : settings_(std::move(settings)), handle_(std::move(handle)) {}

// Defaulted here because unique_ptr can destroy a Handle only where the type is complete.
HttpClient::~HttpClient() = default;

base::ErrorOr<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
    TRY(ensure_curl_initialised());
    auto handle = std::make_unique<Handle>();
    handle->prototype = curl_easy_init();
    if (!handle->prototype)
        return base::Error::from_string("curl_easy_init failed");
    CURL* easy = handle->prototype;

    // The first failing option sticks and the later ones are skipped, so the single check after
    // the list covers them all and reports the first failure.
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
    // libcurl copies string options, so settings can be moved into the client afterwards.
    if (settings.user_agent)
        set(CURLOPT_USERAGENT, settings.user_agent->c_str());
    if (settings.connect_timeout)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count()));
    if (status != CURLE_OK)
        return base::Error::from_string(std::string("curl_easy_setopt: ") + curl_easy_strerror(status));

    return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(handle)));
}

// ---- one request in flight ----

struct HttpReply::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Copied from the client, so that a reply can still be read after its client is gone.
    std::chrono::milliseconds request_timeout{};

    long status = 0;  // of the last status line seen
    bool head_done = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string body;
    bool body_too_large = false;

    // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
    // the header list goes last because libcurl keeps only a pointer to it. This also runs for
    // half-built transfers, hence the null checks; curl_slist_free_all accepts null.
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
                    // A non-digit makes the code negative for good: "2x0" goes 2, -1000, -10000
                    // and ends as status 0, while "200" goes 2, 20, 200. Status 0 never sets
                    // head_done.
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

    // Compares with the room left rather than with a sum. The body never grows past the limit, so
    // the subtraction cannot wrap. With 10 bytes of room, an 11-byte chunk is refused whole.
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
                // A failing multi handle yields no completion message, so the end is recorded by
                // hand; otherwise the loop would run on to the deadline.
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
            // Tested before finished: a short reply can deliver its head and end in the same
            // round. The caller then still gets Reached, with finished and result already recorded
            // for read_json_reply.
            if (until_head && head_done)
                return Pumped::Reached;
            if (finished)
                return Pumped::Finished;
            auto now = Clock::now();
            if (now >= deadline)
                return Pumped::TimedOut;
            // The cast drops fractions, so 1 is added: with 0.4 ms left the wait is 1 ms, not a
            // busy loop of zero waits. The clamp caps a wait at one second; 8000 ms left becomes
            // 8001, then 1000.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)),
                            nullptr);
        }
    }
};

HttpReply::HttpReply(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// A moved-from reply has no transfer: its status() is 0, and read_json_reply must not be given it.
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

long HttpReply::status() const {
    return transfer_ ? transfer_->status : 0;
}

base::ErrorOr<HttpReply, NetError> HttpClient::post_json(std::string_view path, std::string_view json_body,
                                                         std::optional<std::string_view> bearer_token) {
    // Checked before anything is built: a line break in the token would end the header line and
    // let the rest pass as further headers.
    if (bearer_token && !fits_in_header(*bearer_token))
        return NetError::Unavailable;

    // On the heap because libcurl holds its address as callback data; the address stays the same
    // when the owning HttpReply moves. Early returns release whatever has been set up so far.
    auto transfer = std::make_unique<HttpReply::Transfer>();
    transfer->request_timeout = settings_.request_timeout;
    transfer->easy = curl_easy_duphandle(handle_->prototype);
    transfer->multi = curl_multi_init();
    if (!transfer->easy || !transfer->multi)
        return NetError::Unavailable;

    // On failure curl_slist_append returns null and leaves the old list alone, so the old pointer
    // is kept for the destructor to free.
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(transfer->headers, line.c_str());
        if (grown)
            transfer->headers = grown;
        return grown != nullptr;
    };
    // The empty "Expect:" stops libcurl from sending "Expect: 100-continue", which could hold back
    // a larger body while it waits for an interim reply.
    bool headers_ok = append("Content-Type: application/json") && append("Expect:");
    if (bearer_token)
        headers_ok = headers_ok && append("Authorization: Bearer " + std::string(*bearer_token));
    if (!headers_ok)
        return NetError::Unavailable;

    std::string url = std::string(corvane::deployment::kPlatformOrigin) + std::string(path);
    CURL* easy = transfer->easy;
    CURLcode status = CURLE_OK;
    // The size must be set before CURLOPT_COPYPOSTFIELDS, which copies that many bytes at once;
    // json_body is a view and need not end in a NUL.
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

    // This deadline covers connecting and sending as well as waiting for the head.
    auto pumped = transfer->pump(Clock::now() + settings_.request_timeout, /*until_head=*/true);
    if (pumped != HttpReply::Transfer::Pumped::Reached && !transfer->head_done)
        return NetError::Unavailable;
    return HttpReply(std::move(transfer));
}

base::ErrorOr<nlohmann::json, NetError> read_json_reply(HttpReply reply) {
    VERIFY(reply.transfer_);
    auto& transfer = *reply.transfer_;
    // The status decides before the body is looked at, so a 401 with a broken or oversized body is
    // still Refused.
    if (transfer.status == 401 || transfer.status == 403)
        return NetError::Refused;
    // Redirects land here too, since libcurl follows none unless told to.
    if (transfer.status < 200 || transfer.status > 299)
        return NetError::Unavailable;

    // The reply may have ended while its head was awaited. If not, the bytes collected so far stay
    // in body and the pump appends the rest under a new deadline.
    if (!transfer.finished) {
        auto pumped = transfer.pump(Clock::now() + transfer.request_timeout, /*until_head=*/false);
        if (pumped == HttpReply::Transfer::Pumped::TimedOut)
            return NetError::BadReply;
    }
    // Catches a body cut short, which could otherwise still parse as JSON: "12" cut from "123" is
    // a valid number.
    if (transfer.result != CURLE_OK || transfer.body_too_large)
        return NetError::BadReply;

    return parse_json_body(transfer.body);
}

}  // namespace keyloft
