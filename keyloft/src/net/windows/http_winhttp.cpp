// The sign-in HTTP client on WinHTTP, trusting the system's certificate store. Every
// request has a session of its own, so a reply owns its whole transfer and outlives
// the client as the libcurl one does. The head must arrive within the request time-out
// of sending; the body within a further request time-out from the moment it is read.
// A TLS failure (an untrusted certificate: 12175 on Windows, 12157 under Wine; 12045
// for an unknown authority) is a failure like any other, never success.
#include <keyloft/http.h>

#include <corvane/deployment.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "../http_common.h"
#include <base/windows/wide_text.h>

namespace keyloft {

namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own connection time-out, used when the settings name none.
constexpr int kTransportConnectTimeoutMs = 60'000;

struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle)
            WinHttpCloseHandle(handle);
    }
};

int clamp_ms(std::chrono::milliseconds ms) {
    return static_cast<int>(std::clamp<long long>(ms.count(), 1, 0x7fffffff));
}

std::wstring platform_host() {
    std::string_view origin = corvane::deployment::kPlatformOrigin;
    origin.remove_prefix(std::string_view("https://").size());
    return base::windows::to_wide(origin).value_or(L"");
}

}  // namespace

// ---- the client: the settings in the forms WinHTTP takes ----

struct HttpClient::Handle {
    std::optional<std::wstring> user_agent;
    std::wstring host;
};

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<Handle> handle)
    : settings_(std::move(settings)), handle_(std::move(handle)) {}

HttpClient::~HttpClient() = default;

base::ErrorOr<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
    auto handle = std::make_unique<Handle>();
    if (settings.user_agent) {
        auto agent = base::windows::to_wide(*settings.user_agent);
        if (!agent || !fits_in_header(*settings.user_agent))
            return base::Error::from_string("the User-Agent cannot stand in a header");
        handle->user_agent = std::move(*agent);
    }
    handle->host = platform_host();
    if (handle->host.empty())
        return base::Error::from_string("the platform origin has no host");
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(handle)));
}

// ---- one request in flight ----

struct HttpReply::Transfer {
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
    std::chrono::milliseconds request_timeout{};
    long status = 0;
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
    auto wide_path = base::windows::to_wide(path);
    std::wstring headers = L"Content-Type: application/json\r\n";
    if (bearer_token) {
        auto token = base::windows::to_wide(*bearer_token);
        if (!token)
            return NetError::Unavailable;
        headers += L"Authorization: Bearer " + *token + L"\r\n";
    }
    if (!wide_path || json_body.size() > 0xffffffffu)
        return NetError::Unavailable;

    auto transfer = std::make_unique<HttpReply::Transfer>();
    transfer->request_timeout = settings_.request_timeout;
    // No agent at all when the settings name none: WinHTTP then sends no User-Agent.
    transfer->session.handle =
        WinHttpOpen(handle_->user_agent ? handle_->user_agent->c_str() : nullptr,
                    WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!transfer->session.handle)
        return NetError::Unavailable;
    int connect_ms =
        settings_.connect_timeout ? clamp_ms(*settings_.connect_timeout) : kTransportConnectTimeoutMs;
    int request_ms = clamp_ms(settings_.request_timeout);
    transfer->connection.handle =
        WinHttpConnect(transfer->session.handle, handle_->host.c_str(), INTERNET_DEFAULT_HTTPS_PORT, 0);
    if (!transfer->connection.handle)
        return NetError::Unavailable;
    transfer->request.handle =
        WinHttpOpenRequest(transfer->connection.handle, L"POST", wide_path->c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    HINTERNET request = transfer->request.handle;
    if (!request)
        return NetError::Unavailable;
    // The whole head within the request time-out: WinHttpSetTimeouts bounds each
    // receive only, and Wine waits for the head without any bound unless told.
    DWORD head_ms = static_cast<DWORD>(request_ms);
    if (!WinHttpSetTimeouts(request, 0, connect_ms, request_ms, request_ms) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms))
        return NetError::Unavailable;
    // As the libcurl client: no redirection followed, no cookies kept.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies))
        return NetError::Unavailable;

    auto length = static_cast<DWORD>(json_body.size());
    if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1),
                            const_cast<char*>(json_body.data()), length, length, 0) ||
        !WinHttpReceiveResponse(request, nullptr))
        return NetError::Unavailable;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return NetError::Unavailable;
    transfer->status = static_cast<long>(status);
    return HttpReply(std::move(transfer));
}

base::ErrorOr<nlohmann::json, NetError> read_json_reply(HttpReply reply) {
    VERIFY(reply.transfer_);
    auto& transfer = *reply.transfer_;
    if (transfer.status == 401 || transfer.status == 403)
        return NetError::Refused;
    if (transfer.status < 200 || transfer.status > 299)
        return NetError::Unavailable;

    HINTERNET request = transfer.request.handle;
    auto deadline = Clock::now() + transfer.request_timeout;
    std::string body;
    for (;;) {
        // Each wait gets only what is left of the body's time.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return NetError::BadReply;
        DWORD wait_ms = static_cast<DWORD>(clamp_ms(left));
        if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait_ms, sizeof wait_ms))
            return NetError::BadReply;
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return NetError::BadReply;
        if (available == 0)
            break;
        // Refused as it arrives, so that it never fills memory.
        if (available > kMaxReplyBodyBytes - body.size())
            return NetError::BadReply;
        size_t at = body.size();
        body.resize(at + available);
        DWORD got = 0;
        if (!WinHttpReadData(request, body.data() + at, available, &got))
            return NetError::BadReply;
        body.resize(at + got);
    }
    return parse_json_body(body);
}

}  // namespace keyloft
