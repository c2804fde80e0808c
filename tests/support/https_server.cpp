/*
 * Runs a blocking HTTP/1.1 server over TLS on threads of the calling process. start() loads the
 * certificate, binds the socket and launches an acceptor thread, which gives each connection its
 * own worker. A worker reads a request, logs it, asks the current handler for a response and sends
 * it or acts out the misbehaviour it asks for, then waits for the next request on the same
 * connection. The threads share State and its mutex. The destructor wakes blocked threads by
 * shutting their sockets down and joins them before State is released.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace corvane::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return {};
}

bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::string HttpRequest::host() const {
    std::string h = header("Host");
    // Cuts at the last colon, so "app.corvane.test:8443" becomes "app.corvane.test". A value
    // holding ']' is kept whole, because in an IPv6 literal such as "[::1]" the last colon belongs
    // to the address.
    if (auto colon = h.rfind(':'); colon != std::string::npos && h.find(']') == std::string::npos)
        h.resize(colon);
    return h;
}

std::string HttpRequest::path() const {
    return target.substr(0, target.find('?'));
}

// The mutex guards handler, requests, open_fds and workers. ctx and listen_fd are set before the
// acceptor starts and only read while threads run, so they need no lock. The destructor frees the
// TLS context alone; sockets must be closed elsewhere.
struct HttpsServer::State {
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    Handler handler;
    std::vector<HttpRequest> requests;
    std::set<int> open_fds;
    std::vector<std::thread> workers;

    ~State() {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

base::ErrorOr<std::unique_ptr<HttpsServer>> HttpsServer::start(Options options) {
    if (options.cert_file.empty())
        if (const char* v = std::getenv("CORVANE_TEST_CERT"))
            options.cert_file = v;
    if (options.key_file.empty())
        if (const char* v = std::getenv("CORVANE_TEST_KEY"))
            options.key_file = v;
    if (options.cert_file.empty() || options.key_file.empty())
        return base::Error::from_string("no test certificate: run inside tests/harness/sandbox --network");

    // A client that drops its connection early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    auto state = std::make_shared<State>();
    state->ctx = SSL_CTX_new(TLS_server_method());
    // The key is loaded after the certificate so that OpenSSL can refuse one that does not match
    // it.
    if (!state->ctx || SSL_CTX_use_certificate_chain_file(state->ctx, options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(state->ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        return base::Error::from_string("cannot load the test certificate " + options.cert_file);
    state->handler = [](const HttpRequest&) { return HttpResponse{404, {}, "not found"}; };

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return base::Error::from_errno(errno, "socket");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr) != 1) {
        close(fd);
        return base::Error::from_string("bad address " + options.address);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        // close() may overwrite errno, so the cause is saved first. State does not close sockets,
        // hence the close by hand.
        int e = errno;
        close(fd);
        return base::Error::from_errno(e, "bind " + options.address + ":" + std::to_string(options.port));
    }
    // With port 0 the kernel picks a free port; reading the bound address back is how port()
    // learns it.
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    state->listen_fd = fd;

    std::unique_ptr<HttpsServer> server(new HttpsServer());
    server->state_ = std::move(state);
    server->port_ = ntohs(addr.sin_port);
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    return server;
}

HttpsServer::~HttpsServer() {
    // Set before the sockets are shut down, so that a thread woken by shutdown() finds the flag
    // set. accept_loop() checks it again under the mutex, so a late connection is either in
    // open_fds for the loop below or closed by the acceptor.
    state_->stopping = true;
    shutdown(state_->listen_fd, SHUT_RDWR);
    {
        std::lock_guard lock(state_->mutex);
        for (int fd : state_->open_fds)
            shutdown(fd, SHUT_RDWR);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    close(state_->listen_fd);
    // With the acceptor joined, no worker can be added any more. The list is moved out so that the
    // joins run unlocked: a worker needs the mutex in finish(), and joining it with the mutex held
    // would deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mutex);
        workers.swap(state_->workers);
    }
    for (auto& t : workers)
        t.join();
}

void HttpsServer::set_handler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

std::vector<HttpRequest> HttpsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void HttpsServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

void HttpsServer::accept_loop() {
    while (!state_->stopping) {
        int fd = accept4(state_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that left before being accepted is no reason to
            // stop. Other errors end the loop, among them the one that follows shutdown() of the
            // listening socket.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            close(fd);
            return;
        }
        state_->open_fds.insert(fd);
        state_->workers.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

// Reads from the TLS stream until `buffer` holds a full request; false on EOF or error.
bool read_request(SSL* ssl, std::string& buffer, HttpRequest& request) {
    char chunk[16384];
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string_view head(buffer.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // The target lies between the first and the last space: in "POST /x?y=1 HTTP/1.1" they are at
    // 4 and 11, which gives the 6 characters "/x?y=1". A line with fewer than two spaces is
    // rejected.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return false;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    size_t content_length = 0;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // head stops before the blank line, so the last header has no line end of its own; pos
        // then passes head.size() and the loop ends.
        if (end == std::string_view::npos)
            end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        if (size_t colon = h.find(':'); colon != std::string_view::npos) {
            std::string key(h.substr(0, colon));
            std::string_view value = h.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            if (iequals(key, "Content-Length"))
                content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
            request.headers.emplace_back(std::move(key), std::string(value));
        }
        pos = end + 2;
    }
    size_t body_start = head_end + 4;
    while (buffer.size() - body_start < content_length) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    request.body = buffer.substr(body_start, content_length);
    // Bytes past this request stay in the buffer as the start of the next one on the connection.
    buffer.erase(0, body_start + content_length);
    return true;
}

bool write_all(SSL* ssl, std::string_view data) {
    // An empty view succeeds without a call to SSL_write(); serve() relies on this when the head
    // is already sent and the body is empty.
    while (!data.empty()) {
        int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

void HttpsServer::serve(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(state_->ctx);
    SSL_set_fd(ssl, fd);
    // SSL_set_fd() leaves closing the descriptor to the caller. Erasing and closing happen under
    // one lock; otherwise the destructor could shut down a number that had already been reused for
    // another socket.
    auto finish = [&] {
        SSL_free(ssl);
        std::lock_guard lock(state_->mutex);
        state_->open_fds.erase(fd);
        close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        finish();
        return;
    }
    std::string buffer;
    while (!state_->stopping) {
        HttpRequest request;
        if (!read_request(ssl, buffer, request))
            break;
        Handler handler;
        {
            std::lock_guard lock(state_->mutex);
            // Logged before the handler runs, so a request that is dropped or left hanging shows
            // in requests() too. The handler is copied so that it runs without the lock and can be
            // slow or call requests() without a deadlock.
            state_->requests.push_back(request);
            handler = state_->handler;
        }
        HttpResponse response = handler(request);
        if (response.close_without_reply)
            break;
        if (response.reset_without_reply) {
            // Lingering switched on with a time of 0 makes close() send a reset. SSL_shutdown() is
            // skipped on this path, so no TLS close notice goes out first.
            linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            finish();
            return;
        }
        if (response.hang) {
            // Hold the connection until the client gives up or the server stops.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            // poll() returns 0 only on a time-out, so the wait goes on in steps of 100 ms, each
            // followed by a look at the flag, until something happens on the socket.
            while (!state_->stopping && poll(&p, 1, 100) == 0) {
            }
            break;
        }
        if (response.head_delay.count() > 0)
            std::this_thread::sleep_for(response.head_delay);
        std::string head =
            "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
        bool has_type = false;
        for (const auto& [key, value] : response.headers) {
            has_type |= iequals(key, "Content-Type");
            head += key + ": " + value + "\r\n";
        }
        if (!has_type)
            head += "Content-Type: text/html; charset=utf-8\r\n";
        head +=
            "Content-Length: " + std::to_string(response.leading_blanks + response.body.size()) + "\r\n\r\n";
        bool ok = true;
        if (response.leading_blanks > 0) {
            // A huge body without holding it: the blanks go out in blocks.
            const std::string block(64 * 1024, ' ');
            ok = write_all(ssl, head);
            // The head is out already; emptied, it adds nothing when the code below sends it again
            // with the body. The blanks follow in blocks of at most 65536 bytes: 100000 go out as
            // 65536 and 34464.
            head.clear();
            for (size_t left = response.leading_blanks; ok && left > 0 && !state_->stopping;) {
                size_t n = std::min(left, block.size());
                ok = write_all(ssl, std::string_view(block).substr(0, n));
                left -= n;
            }
        }
        if (ok && response.body_byte_delay.count() > 0) {
            ok = write_all(ssl, head);
            for (size_t i = 0; ok && i < response.body.size() && !state_->stopping; ++i) {
                std::this_thread::sleep_for(response.body_byte_delay);
                ok = write_all(ssl, std::string_view(response.body).substr(i, 1));
            }
        } else if (ok) {
            ok = write_all(ssl, head + response.body);
        }
        if (!ok)
            break;
    }
    SSL_shutdown(ssl);
    finish();
}

}  // namespace corvane::test
