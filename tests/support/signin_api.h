// The platform's sign-in API for the program's tests: the four POST requests
// with good replies by default, a reply of a test's choosing per path, and a
// log of the calls. The tokens are distinct texts, so that a scan of any
// captured output finds a leaked one.
#pragma once

#include "https_server.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

inline constexpr std::string_view kApiRefresh = "/api/auth/refresh";
inline constexpr std::string_view kApiTicket = "/api/sso/ticket";
inline constexpr std::string_view kApiClientSession = "/api/sso/client-session";
inline constexpr std::string_view kApiLogout = "/api/auth/logout";

struct SigninTokens {
    static constexpr std::string_view user = "user_42";
    static constexpr std::string_view stored_refresh = "storedRefresh-OOOO-55555555";
    static constexpr std::string_view renewed_refresh = "renewedRefresh-NNNN-66666666";
    static constexpr std::string_view session_access = "sessionAccess-SSSS-3333";
    static constexpr std::string_view ticket = "oneTimeTicket-TTTT-22222222";
    static constexpr std::string_view page_access = "pageAccessToken-AAAA-1111";
    static constexpr std::string_view page_ticket = "pageTicket-PPPP-77777777";
    static constexpr std::string_view session_refresh = "sessionRefresh-RRRR-44444444";

    // Every token above: none may appear in a log line or a reply.
    static std::vector<std::string_view> all();
    // The first token found in `text`, or empty.
    static std::string_view leaked_in(std::string_view text);
};

class SigninApi {
public:
    SigninApi() { reset(); }
    // Back to the good replies, with no calls.
    void reset();
    // Answers a request to `path` with `reply` from now on.
    void reply(std::string_view path, HttpResponse reply);
    HttpResponse handle(const HttpRequest& request);
    // The calls so far to `path`, or to any path when empty.
    std::vector<HttpRequest> calls(std::string_view path = {}) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, HttpResponse, std::less<>> replies_;
    std::vector<HttpRequest> calls_;
};

}  // namespace corvane::test
