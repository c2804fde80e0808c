// An HTTPS server inside the test process, standing in for the platform.
// It runs inside the test sandbox, where every test host name resolves to
// loopback and the sandbox's CA signed the one certificate it serves.
#pragma once

#include <base/error_or.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    Headers headers;
    std::string body;

    // The first header of that name, compared case-insensitively; empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // The Host header without its port.
    std::string host() const;
    // The target without its query.
    std::string path() const;
};

struct HttpResponse {
    int status = 200;
    Headers headers;  // Content-Length is added; Content-Type defaults to text/html
    std::string body;

    // Misbehaviour, for the client's time-outs and error paths.
    std::chrono::milliseconds head_delay{0};       // wait before sending anything
    std::chrono::milliseconds body_byte_delay{0};  // wait before each body byte
    bool hang = false;                             // never answer; hold the connection
    bool close_without_reply = false;              // drop the connection unanswered
    std::size_t leading_blanks = 0;                // blanks sent before the body, made while sending
    bool reset_without_reply = false;              // drop it unanswered with a TCP reset

    static HttpResponse html(std::string body) {
        return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
    }
    static HttpResponse json(int status, std::string body) {
        return {status, {{"Content-Type", "application/json"}}, std::move(body)};
    }
};

class HttpsServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 443;  // 0: any free port
        std::string cert_file;     // default: $CORVANE_TEST_CERT
        std::string key_file;      // default: $CORVANE_TEST_KEY
    };
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    static base::ErrorOr<std::unique_ptr<HttpsServer>> start(Options options);
    static base::ErrorOr<std::unique_ptr<HttpsServer>> start() { return start(Options{}); }
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Replaces the handler; the default answers 404.
    void set_handler(Handler handler);
    std::vector<HttpRequest> requests() const;
    void clear_requests();
    std::uint16_t port() const { return port_; }

    struct State;

private:
    HttpsServer() = default;
    void accept_loop();
    void serve(int fd);

    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
};

}  // namespace corvane::test
