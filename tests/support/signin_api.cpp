/*
 * Keeps one canned reply per path and a log of the requests received. The constructor calls
 * reset() to install the good replies, reply() swaps single ones, and handle() logs a request and
 * looks its answer up. One mutex guards both the replies and the log, so a test can change or read
 * them while server threads call handle().
 */
#include "signin_api.h"

namespace corvane::test {

std::vector<std::string_view> SigninTokens::all() {
    return {stored_refresh, renewed_refresh, session_access, ticket,
            page_access,    page_ticket,     session_refresh};
}

std::string_view SigninTokens::leaked_in(std::string_view text) {
    for (auto token : all())
        if (text.find(token) != std::string_view::npos)
            return token;
    return {};
}

void SigninApi::reset() {
    {
        // The lock ends with this block because reply() takes the same mutex, which is not
        // recursive; holding it further would deadlock.
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    using T = SigninTokens;
    auto text = [](std::string_view token) { return std::string(token); };
    reply(kApiRefresh,
          HttpResponse::json(200, R"({"token":")" + text(T::session_access) + R"(","refreshToken":")" +
                                      text(T::renewed_refresh) + "\"}"));
    reply(kApiTicket, HttpResponse::json(200, R"({"ticket":")" + text(T::ticket) + "\"}"));
    reply(kApiClientSession,
          HttpResponse::json(200, R"({"user":{"id":")" + text(T::user) + R"("},"token":")" +
                                      text(T::session_access) + R"(","refreshToken":")" +
                                      text(T::session_refresh) + "\"}"));
    reply(kApiLogout, HttpResponse::json(200, "{}"));
}

void SigninApi::reply(std::string_view path, HttpResponse reply) {
    std::lock_guard lock(mutex_);
    replies_.insert_or_assign(std::string(path), std::move(reply));
}

HttpResponse SigninApi::handle(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so calls() also shows requests that get the 404, such as a GET to
    // a known path.
    calls_.push_back(request);
    if (auto it = replies_.find(request.path()); it != replies_.end() && request.method == "POST")
        return it->second;
    return HttpResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
}

std::vector<HttpRequest> SigninApi::calls(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<HttpRequest> found;
    for (const auto& call : calls_)
        if (path.empty() || call.path() == path)
            found.push_back(call);
    return found;
}

}  // namespace corvane::test
