/*
 * Checks the server from outside, with the curl command as its client. Each test starts a server
 * on the default port, installs a handler and compares what curl prints with the expected text;
 * run() returns only once curl has ended, so the request log is complete when it is read.
 */
#include "https_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(HttpsServer, ServesTestHostsWithTheSandboxCertificate) {
    auto server = corvane::test::HttpsServer::start();
    ASSERT_FALSE(server.is_error()) << server.error().text();
    server.value()->set_handler([](const corvane::test::HttpRequest& r) {
        return corvane::test::HttpResponse::json(201, "{\"host\":\"" + r.host() + "\",\"body\":\"" + r.body +
                                                          "\"}");
    });
    std::string out =
        run("curl -sS -X POST --data hello -w ' %{http_code}' https://deep.sub.corvane.test/x?y=1");
    EXPECT_EQ(out, "{\"host\":\"deep.sub.corvane.test\",\"body\":\"hello\"} 201");
    auto requests = server.value()->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/x?y=1");
    EXPECT_EQ(requests[0].path(), "/x");
    // curl sends the length of "hello", 5 bytes; the lower-case name also exercises the
    // case-insensitive lookup.
    EXPECT_EQ(requests[0].header("content-length"), "5");
}

TEST(HttpsServer, HangingAnswerHoldsTheClientUntilItGivesUp) {
    auto server = corvane::test::HttpsServer::start();
    ASSERT_FALSE(server.is_error()) << server.error().text();
    server.value()->set_handler([](const corvane::test::HttpRequest&) {
        corvane::test::HttpResponse r;
        r.hang = true;
        return r;
    });
    // -m 1 makes curl give up after one second, and it prints 000 as the code when no response has
    // arrived.
    std::string out =
        run("curl -sS -m 1 -o /dev/null -w '%{http_code}' https://app.corvane.test/ 2>/dev/null");
    EXPECT_EQ(out, "000");
}

}  // namespace
