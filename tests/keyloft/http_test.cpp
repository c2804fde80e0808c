// The sign-in HTTP client against a local HTTPS server standing in for the
// platform (https://app.corvane.test, 127.0.0.1:443 inside the sandbox).
#include <keyloft/http.h>

#include "https_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using corvane::test::HttpRequest;
using corvane::test::HttpResponse;
using corvane::test::HttpsServer;
using keyloft::NetError;
using Clock = std::chrono::steady_clock;

// Sixteen bytes is the shortest ticket that mint_ticket takes from a reply; its table below
// rejects fifteen. exchange_ticket sets no such minimum: a later test passes it eleven bytes.
constexpr std::string_view kTicket16 = "0123456789abcdef";

// The test server keeps writing to connections that the client has dropped.
const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// Returns null after recording a failure, because the ASSERT macros return without a value and so
// cannot be used in a function that returns one. Callers have to check the pointer before they use
// it.
std::unique_ptr<HttpsServer> start_server(HttpsServer::Options options = {}) {
    auto server = HttpsServer::start(std::move(options));
    if (server.is_error()) {
        ADD_FAILURE() << server.error().text();
        return nullptr;
    }
    return server.release_value();
}

// Gives the same answer to every request, whatever its path, until the next call. The handler
// holds its own copy of the response, so the caller's local may change or go away afterwards.
void answer_with(HttpsServer& server, HttpResponse response) {
    server.set_handler([response](const HttpRequest&) { return response; });
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns success and failure into one string, so that a table needs a single column for both and a
// mismatch prints readably. The "ticket " prefix keeps a ticket's text from being mistaken for an
// error name.
std::string describe(const base::ErrorOr<std::string, NetError>& result) {
    return result.is_error() ? std::string(keyloft::net_error_name(result.error()))
                             : "ticket " + result.value();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server and
// client and with no requests recorded by an earlier one.
class SigninHttp : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = start_server();
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why server() can
        // dereference the pointer without a check.
        ASSERT_TRUE(server_);
        client_ = keyloft::signin_http_client();
    }
    HttpsServer& server() { return *server_; }
    keyloft::HttpClient& client() { return *client_; }

    // Declared before client_ and therefore destroyed after it, so the server is still there while
    // the client is torn down.
    std::unique_ptr<HttpsServer> server_;
    std::unique_ptr<keyloft::HttpClient> client_;
};

// ---- status classes and reply bodies ----

TEST_F(SigninHttp, TicketReplyStatusAndBodyRules) {
    const std::string valid = R"({"ticket":"0123456789abcdef"})";
    // The status is judged before the body: 401 and 403 are refusals even with a valid ticket, and
    // the other rows outside 2xx are unavailable whatever they carry. The body counts only after a
    // 2xx, which is why an empty 204 is a bad reply.
    struct Case {
        int status;
        std::string body;
        std::string expected;  // "ticket ..." or the error's name
    } cases[] = {
        {200, valid, "ticket 0123456789abcdef"},
        {201, valid, "ticket 0123456789abcdef"},
        {204, "", "bad-reply"},
        {401, valid, "refused"},
        {403, valid, "refused"},
        {301, valid, "unavailable"},
        {400, valid, "unavailable"},
        {404, valid, "unavailable"},
        {500, valid, "unavailable"},
        {503, "not json", "unavailable"},
        {200, "", "bad-reply"},
        {200, "not json", "bad-reply"},
        {200, valid + " trailing", "bad-reply"},
        {200, valid + std::string("\0junk", 5), "bad-reply"},
        {200, valid + std::string("\0", 1), "bad-reply"},
        {200, valid + std::string("\n\0\n", 3), "bad-reply"},
        {200, valid + " \r\n\t", "ticket 0123456789abcdef"},
        {200, R"(["0123456789abcdef"])", "bad-reply"},
        {200, R"("0123456789abcdef")", "bad-reply"},
        {200, R"({"ticket":1234567890123456789})", "bad-reply"},
        {200, R"({"ticket":null})", "bad-reply"},
        {200, R"({"ticket":["0123456789abcdef"]})", "bad-reply"},
        {200, R"({"Ticket":"0123456789abcdef"})", "bad-reply"},
        {200, R"({"data":{"ticket":"0123456789abcdef"}})", "bad-reply"},
        {200, R"({"ticket":"0123456789abcde"})", "bad-reply"},  // 15 bytes
        // 16 bytes of UTF-8, with no rule on the characters
        {200, R"({"ticket":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x\u0001"})",
         "ticket \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x\x01"},
        {200, "{\"ticket\":\"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0\"}",
         "bad-reply"},
        {200, R"({"ticket":"0123456789abcdef","extra":{"deep":[1,2,{"x":null}]}})",
         "ticket 0123456789abcdef"},
    };
    for (const auto& c : cases) {
        answer_with(server(), HttpResponse::json(c.status, c.body));
        EXPECT_EQ(describe(keyloft::mint_ticket(client(), "access-token")), c.expected)
            << "status " << c.status << " body " << c.body;
    }
}

// A body is read up to the limit and no further: one byte more is BadReply
// however valid the JSON, and a huge body is given up on while it arrives.
TEST_F(SigninHttp, ReplyBodyOverTheLimitIsBadReply) {
    const std::string valid = R"({"ticket":"0123456789abcdef"})";
    struct Case {
        size_t total;
        std::string expected;
    } cases[] = {
        {keyloft::kMaxReplyBodyBytes, "ticket 0123456789abcdef"},
        {keyloft::kMaxReplyBodyBytes + 1, "bad-reply"},
        {size_t{100} * 1024 * 1024, "bad-reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        HttpResponse padded = HttpResponse::json(200, valid);
        // The JSON itself is 29 bytes, so total - 29 blanks bring the body to exactly the wanted
        // size. Blanks in front of a JSON value are legal, which leaves the size as the only
        // ground for rejection. At one byte over, a reader that just cut the body off at the limit
        // would lose the closing brace.
        padded.leading_blanks = c.total - valid.size();
        answer_with(server(), padded);
        auto start = Clock::now();
        EXPECT_EQ(describe(keyloft::mint_ticket(client(), "access-token")), c.expected);
        EXPECT_LT(seconds_since(start), 3.0);
    }
    // A refusal or a failure status is decided before any body is read.
    HttpResponse huge = HttpResponse::json(401, "{}");
    huge.leading_blanks = 100 * 1024 * 1024;
    answer_with(server(), huge);
    EXPECT_EQ(describe(keyloft::mint_ticket(client(), "access-token")), "refused");
}

TEST_F(SigninHttp, RefusalIsReportedWithoutWaitingForTheBody) {
    HttpResponse slow = HttpResponse::json(401, std::string(50, ' ') + "{}");
    slow.body_byte_delay = std::chrono::milliseconds(200);  // 10 s of body
    answer_with(server(), slow);
    auto start = Clock::now();
    auto result = keyloft::mint_ticket(client(), "access-token");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error(), NetError::Refused);
    // The body is 52 bytes at 200 ms each, about 10.4 s, and the client's own limit for a body is
    // 8 s. Finishing in under 3 s shows that it waited for neither.
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(SigninHttp, ReadJsonReplyAcceptsAnyJsonValue) {
    // read_json_reply asks only that the body is JSON, so a bare null or number is a value here
    // and not an error. Demands for an object or for certain fields come from the calls that mint,
    // exchange and refresh.
    for (std::string body : {"[1,2]", "\"text\"", "null", "  {\"a\" : 1}\n", "7"}) {
        answer_with(server(), HttpResponse::json(200, body));
        auto reply = client().post_json("/anything", "{}");
        ASSERT_FALSE(reply.is_error());
        // Checked before release_value() below gives the reply away.
        EXPECT_EQ(reply.value().status(), 200);
        auto value = keyloft::read_json_reply(reply.release_value());
        ASSERT_FALSE(value.is_error()) << body;
        EXPECT_EQ(value.value(), nlohmann::json::parse(body));
    }
}

TEST_F(SigninHttp, ClientSessionReplyRules) {
    // The user must be an object whose id is a non-empty string. Both tokens must be present and
    // be strings, but they may be empty, and extra fields such as name are ignored.
    struct Case {
        std::string body;
        bool accepted;
    } cases[] = {
        {R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})", true},
        {R"({"user":{"id":"u1","name":"x"},"token":"","refreshToken":""})", true},
        {R"({"user":"u1","token":"t","refreshToken":"r"})", false},
        {R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
        {R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false},
        {R"({"user":{},"token":"t","refreshToken":"r"})", false},
        {R"({"user":[{"id":"u1"}],"token":"t","refreshToken":"r"})", false},
        {R"({"id":"u1","token":"t","refreshToken":"r"})", false},
        {R"({"user":{"id":"u1"},"refreshToken":"r"})", false},
        {R"({"user":{"id":"u1"},"token":null,"refreshToken":"r"})", false},
        {R"({"user":{"id":"u1"},"token":"t"})", false},
        {R"({"user":{"id":"u1"},"token":"t","refreshToken":5})", false},
        {R"([{"user":{"id":"u1"},"token":"t","refreshToken":"r"}])", false},
    };
    for (const auto& c : cases) {
        answer_with(server(), HttpResponse::json(200, c.body));
        auto session = keyloft::exchange_ticket(client(), kTicket16);
        EXPECT_EQ(!session.is_error(), c.accepted) << c.body;
        if (session.is_error()) {
            // A 200 whose JSON has the wrong shape is a bad reply, not an outage or a refusal.
            EXPECT_EQ(session.error(), NetError::BadReply) << c.body;
        }
    }

    // The accepted rows above show only that no error came back. Three different values here prove
    // that each field lands in its own place, so swapped tokens would be noticed.
    answer_with(server(),
                HttpResponse::json(200, R"({"user":{"id":"u-9"},"token":"acc","refreshToken":"ref"})"));
    auto session = keyloft::exchange_ticket(client(), kTicket16);
    ASSERT_FALSE(session.is_error());
    EXPECT_EQ(session.value().user_id, "u-9");
    EXPECT_EQ(session.value().token, "acc");
    EXPECT_EQ(session.value().refresh_token, "ref");

    // The body is a complete, valid session, so only the status can cause the refusal.
    answer_with(server(), HttpResponse::json(403, R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})"));
    auto refused = keyloft::exchange_ticket(client(), kTicket16);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error(), NetError::Refused);
}

TEST_F(SigninHttp, RefreshReplyRules) {
    // Both tokens are required here too, as strings that may be empty, but no user is. A reply
    // without refreshToken is rejected; the token that was sent is not kept in its place.
    struct Case {
        std::string body;
        bool accepted;
    } cases[] = {
        {R"({"token":"a","refreshToken":"b"})", true},
        {R"({"token":"","refreshToken":""})", true},
        {R"({"refreshToken":"b"})", false},
        {R"({"token":"a"})", false},
        {R"({"token":"a","refreshToken":false})", false},
        {R"({"token":{"v":"a"},"refreshToken":"b"})", false},
        {R"("a")", false},
    };
    for (const auto& c : cases) {
        answer_with(server(), HttpResponse::json(200, c.body));
        auto refreshed = keyloft::refresh_session(client(), "stored-refresh-token");
        EXPECT_EQ(!refreshed.is_error(), c.accepted) << c.body;
        if (refreshed.is_error()) {
            EXPECT_EQ(refreshed.error(), NetError::BadReply) << c.body;
        }
    }
    answer_with(server(), HttpResponse::json(200, R"({"token":"new-access","refreshToken":"new-refresh"})"));
    auto refreshed = keyloft::refresh_session(client(), "stored-refresh-token");
    ASSERT_FALSE(refreshed.is_error());
    EXPECT_EQ(refreshed.value().token, "new-access");
    EXPECT_EQ(refreshed.value().refresh_token, "new-refresh");
}

// ---- what goes over the wire ----

TEST_F(SigninHttp, RequestsCarryTheExactPathsHeadersAndBodies) {
    // The session body also serves the refresh call, which takes the two tokens from it and
    // ignores the user. What the logout call gets back does not matter.
    server().set_handler([](const HttpRequest& request) {
        if (request.path() == "/api/sso/ticket")
            return HttpResponse::json(200, R"({"ticket":"0123456789abcdef"})");
        return HttpResponse::json(200, R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})");
    });
    // The quote and the backslash go into the Authorization header as they are, while the same
    // characters in the next call's ticket have to be escaped in its JSON body.
    ASSERT_FALSE(keyloft::mint_ticket(client(), "acc\"ess tok\\en").is_error());
    ASSERT_FALSE(keyloft::exchange_ticket(client(), "tick\"et/\\\n\x01").is_error());
    ASSERT_FALSE(keyloft::refresh_session(client(), "refresh-1").is_error());
    // Returns nothing to check, so the recorded request is the only evidence. The request must
    // have reached the server by the time the call returns, because the list is read right after
    // it.
    keyloft::send_logout(client(), "refresh-2");

    // In the order of the four calls above. Bodies are compared as text, so key order, spacing and
    // the choice of escapes count, not just the JSON value.
    struct Expected {
        std::string path;
        std::string body;
        std::string authorization;
    } expected[] = {
        {"/api/sso/ticket", R"({"panel":"kestrin-desktop"})", "Bearer acc\"ess tok\\en"},
        {"/api/sso/client-session", R"({"ticket":"tick\"et/\\\n\u0001"})", ""},
        {"/api/auth/refresh", R"({"refreshToken":"refresh-1"})", ""},
        {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"refresh-2"})", ""},
    };
    auto requests = server().requests();
    // Fatal, because the loop uses the index of a request to pick the expected row, and one
    // request too many would read past the end of the array.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, expected[i].path);
        EXPECT_EQ(request.host(), "app.corvane.test");
        EXPECT_EQ(request.body, expected[i].body);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "CorvaneDesktop-Signin/0.1.0");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(expected[i].body.size()));
        // header() gives an empty string for a missing header as well, so the next check alone
        // could not tell an absent Authorization from an empty one.
        EXPECT_EQ(request.has_header("Authorization"), !expected[i].authorization.empty());
        EXPECT_EQ(request.header("Authorization"), expected[i].authorization);
        // With "Expect: 100-continue" a client holds its body back until the server sends an
        // interim reply, which would add a wait to each call.
        EXPECT_FALSE(request.has_header("Expect"));
    }
}

TEST_F(SigninHttp, AccessTokenThatCannotStandInAHeaderIsNotSent) {
    answer_with(server(), HttpResponse::json(200, R"({"ticket":"0123456789abcdef"})"));
    // Control bytes below 0x20 and 0x7f stop the request, with tab as the exception; spaces and
    // bytes from 0x80 up pass. A line feed or carriage return would otherwise end the header line
    // in the middle of the token.
    struct Case {
        std::string token;
        bool sent;
    } cases[] = {
        {"line\nfeed", false}, {"carriage\rreturn", false}, {std::string("nul\0byte", 8), false},
        {"bell\x07", false},   {"unit\x1f", false},         {"delete\x7f", false},
        {"tab\there", true},   {"caf\xc3\xa9", true},       {" spaced token ", true},
    };
    for (const auto& c : cases) {
        // The server keeps recording across rows, so the list is emptied to make the count below
        // belong to this token alone.
        server().clear_requests();
        auto ticket = keyloft::mint_ticket(client(), c.token);
        auto requests = server().requests();
        if (c.sent) {
            EXPECT_FALSE(ticket.is_error()) << c.token;
            ASSERT_EQ(requests.size(), 1u) << c.token;
            EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + c.token);
        } else {
            ASSERT_TRUE(ticket.is_error()) << c.token;
            // The same error as for a failed connection, so a caller cannot tell from it that
            // nothing was sent.
            EXPECT_EQ(ticket.error(), NetError::Unavailable);
            EXPECT_TRUE(requests.empty()) << c.token;
        }
    }
}

TEST_F(SigninHttp, TextThatIsNotUtf8CannotBeWrittenAsJsonAndIsNotSent) {
    // A valid session is ready, so the call would succeed if the request went out.
    answer_with(server(), HttpResponse::json(200, R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})"));
    // The byte 0xff occurs nowhere in UTF-8, and JSON text has to be UTF-8, so no request body can
    // be built from this ticket.
    auto session = keyloft::exchange_ticket(client(), "ticket-\xff-0123456789");
    ASSERT_TRUE(session.is_error());
    EXPECT_EQ(session.error(), NetError::Unavailable);
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(SigninHttp, PlainDefaultClientSendsNoUserAgent) {
    // Unlike signin_http_client(), create() can report an error, so the result has to be checked
    // before the client inside it is used.
    auto plain = keyloft::HttpClient::create(keyloft::HttpClientSettings::plain_default());
    ASSERT_FALSE(plain.is_error()) << plain.error().text();
    EXPECT_EQ(plain.value()->settings().request_timeout, std::chrono::seconds(30));
    answer_with(server(), HttpResponse::json(200, R"({"ticket":"0123456789abcdef"})"));
    ASSERT_FALSE(keyloft::mint_ticket(*plain.value(), "tok").is_error());
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

// ---- no reply ----

TEST_F(SigninHttp, DroppedConnectionIsUnavailable) {
    HttpResponse drop;
    // The connection is made but no status line arrives. With no reply to judge, the error is
    // Unavailable and not BadReply.
    drop.close_without_reply = true;
    answer_with(server(), drop);
    auto ticket = keyloft::mint_ticket(client(), "tok");
    ASSERT_TRUE(ticket.is_error());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    keyloft::send_logout(client(), "refresh");  // ignored, returns
}

// Uses no fixture, so nothing listens on the port and the system refuses each connection at once.
TEST(SigninHttpNoServer, RefusedConnectionIsUnavailable) {
    auto client = keyloft::signin_http_client();
    auto start = Clock::now();
    auto ticket = keyloft::mint_ticket(*client, "tok");
    ASSERT_TRUE(ticket.is_error());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    auto session = keyloft::exchange_ticket(*client, kTicket16);
    ASSERT_TRUE(session.is_error());
    EXPECT_EQ(session.error(), NetError::Unavailable);
    keyloft::send_logout(*client, "refresh");
    // Covers all three calls together and stays below the 4 s connection limit, so a refused
    // connection must be reported straight away and not waited out.
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST(SigninHttpNoServer, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") / "keyloft-selfsigned";
    std::filesystem::create_directories(dir);
    // The certificate carries the right host name and is in date, so its being self-signed is the
    // only ground for turning it down. The -nodes option leaves the key unencrypted, so it can be
    // loaded without a passphrase.
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
                          " -subj /CN=app.corvane.test -addext subjectAltName=DNS:app.corvane.test"
                          " -keyout " +
                          (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                          " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    HttpsServer::Options options;
    options.cert_file = (dir / "cert.pem").string();
    options.key_file = (dir / "key.pem").string();
    auto server = start_server(options);
    ASSERT_TRUE(server);
    answer_with(*server, HttpResponse::json(200, R"({"ticket":"0123456789abcdef"})"));

    auto client = keyloft::signin_http_client();
    auto ticket = keyloft::mint_ticket(*client, "secret-access-token");
    ASSERT_TRUE(ticket.is_error());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    // The server would have answered with a valid ticket. An empty list shows that the client gave
    // up during the TLS handshake, before the request with the access token was written.
    EXPECT_TRUE(server->requests().empty());
}

// A listener whose accept queue is full drops new connection attempts, so the
// connection can never be established.
TEST(SigninHttpNoServer, ConnectionThatCannotBeEstablishedGivesUpAfterFourSeconds) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int one = 1;
    // Connections from earlier tests may linger on this port in TIME_WAIT, and without this option
    // the bind below could fail because of them.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The smallest possible queue, and nothing here calls accept, so it stays full once the first
    // connections are in.
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a filler that finds the queue full would otherwise hang in
        // connect. For the same reason the result of connect is not checked: it normally reports
        // only that the attempt is in progress.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the kernel time to finish the fillers' handshakes, so that the queue is full before
    // the client tries.
    usleep(200'000);

    auto client = keyloft::signin_http_client();
    auto start = Clock::now();
    auto ticket = keyloft::mint_ticket(*client, "tok");
    double elapsed = seconds_since(start);
    ASSERT_TRUE(ticket.is_error());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    // The lower bound shows that the attempt really hung and was not refused at once. The upper
    // one lies below the 8 s allowed for a reply, so it must be the 4 s connection limit that
    // ended it.
    EXPECT_GT(elapsed, 3.5);
    EXPECT_LT(elapsed, 6.5);
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// ---- time limits (slow: each runs as its own ctest entry) ----

TEST_F(SigninHttp, SlowHangingPlatformIsUnavailableAfterEightSeconds) {
    HttpResponse hang;
    hang.hang = true;
    answer_with(server(), hang);
    auto start = Clock::now();
    auto ticket = keyloft::mint_ticket(client(), "tok");
    double elapsed = seconds_since(start);
    ASSERT_TRUE(ticket.is_error());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    // The connection itself succeeds here, so the 4 s limit does not apply; the wait for the head
    // of the reply runs out instead.
    EXPECT_GT(elapsed, 7.5);
    EXPECT_LT(elapsed, 10.0);
}

TEST_F(SigninHttp, SlowTricklingBodyIsBadReplyEightSecondsAfterTheHead) {
    HttpResponse trickle = HttpResponse::json(200, R"({"ticket":"0123456789abcdef"})");
    trickle.head_delay = std::chrono::milliseconds(2'000);
    // A byte arrives every 0.4 s, so a limit on idle time alone would not end this; the limit has
    // to cover the body as a whole.
    trickle.body_byte_delay = std::chrono::milliseconds(400);  // about 12 s of body
    answer_with(server(), trickle);
    auto start = Clock::now();
    auto ticket = keyloft::mint_ticket(client(), "tok");
    double elapsed = seconds_since(start);
    ASSERT_TRUE(ticket.is_error());
    // BadReply and not Unavailable, because a 200 had already come in when time ran out.
    EXPECT_EQ(ticket.error(), NetError::BadReply);
    // The head comes at 2 s and the body is given up on 8 s later, at about 10 s. A single 8 s
    // limit for the whole reply would end too early for this window, and reading all 29 bytes
    // would take until about 13.6 s, too late for it.
    EXPECT_GT(elapsed, 9.5);
    EXPECT_LT(elapsed, 12.5);
}

// The head and the body each get their own 8 s: a reply that takes 11 s in
// all, but neither part longer than its limit, is read.
TEST_F(SigninHttp, SlowHeadAndSlowBodyEachWithinTheirLimitSucceed) {
    HttpResponse slow = HttpResponse::json(200, R"({"ticket":"0123456789abcdef"})");
    slow.head_delay = std::chrono::milliseconds(5'500);
    slow.body_byte_delay = std::chrono::milliseconds(180);  // about 5.4 s of body
    answer_with(server(), slow);
    auto start = Clock::now();
    auto ticket = keyloft::mint_ticket(client(), "tok");
    EXPECT_EQ(describe(ticket), "ticket 0123456789abcdef");
    // Shows that the delays really happened: 5.5 s for the head and 29 bytes at 180 ms, about 5.2
    // s, make some 10.7 s. A quick reply would also yield the ticket but prove nothing about the
    // limits.
    EXPECT_GT(seconds_since(start), 10.0);
}

}  // namespace
