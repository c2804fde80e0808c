// The sign-in operations through the real Secret Service, the real device lock
// and a local HTTPS server standing in for the platform.
#include <keyloft/operations.h>

#include "https_server.h"
#include "stopped_secret_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using corvane::test::HttpRequest;
using corvane::test::HttpResponse;
using corvane::test::HttpsServer;
using Clock = std::chrono::steady_clock;

// Distinct enough that a scan of any output finds them.
const std::string kAccess = "pageAccessToken-AAAA-1111";
const std::string kTicket = "oneTimeTicket-TTTT-22222222";
const std::string kSessionAccess = "sessionAccess-SSSS-3333";
// The three new-session secrets and the two inputs each carry a run of one letter (AAAA, TTTT,
// SSSS, RRRR), which lets the last test also find a token that was printed only in part.
const std::string kRefresh = "sessionRefresh-RRRR-44444444";
// Differs from kRefresh, so a test can tell a record that was left alone from one that an
// operation overwrote.
const std::string kOldRefresh = "storedRefresh-OOOO-55555555";
const std::string kUser = "user_42";

// Set while the statics are initialised, so it holds for every test. Writing to a socket or pipe
// whose reader has gone then fails with EPIPE instead of ending the test program. An ignored
// signal stays ignored across fork and exec, so the tools started below inherit this as well.
const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects what this process writes to standard error meanwhile.
class StderrCapture {
public:
    // Redirects descriptor 2 itself and not just the stream, so output from other threads is
    // caught too, whichever way it is written. The flush comes first so that text buffered earlier
    // does not land in the capture.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { finish(); }
    // May be called more than once: saved_ doubles as the flag that the capture is still running.
    // The first call restores standard error and collects the text; later ones, the destructor's
    // included, find -1 and just return what was collected.
    std::string finish() {
        if (saved_ >= 0) {
            // Text still in the stream's buffer has to reach the temporary file before descriptor
            // 2 points back at the real standard error.
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            // The duplicated descriptor shares its file offset with file_, so after the writes it
            // stands at the end and a read without this would find nothing.
            std::rewind(file_);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
                text_.append(buffer, n);
            std::fclose(file_);
        }
        return text_;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

// The platform's sign-in API as the tests need it: a ticket for kAccess, a
// session for kTicket, and a logout that accepts anything. A test may replace
// the answer of one path. Notes whether the device lock was held at each request.
class FakePlatform {
public:
    // The folder must be the one the operations under test are given, since the lock file is
    // looked for there.
    explicit FakePlatform(std::filesystem::path dir) : dir_(std::move(dir)) {}

    void override_path(const std::string& path, HttpResponse response) {
        std::lock_guard guard(mutex_);
        overrides_[path] = std::move(response);
    }
    void clear_overrides() {
        std::lock_guard guard(mutex_);
        overrides_.clear();
    }
    void expect_access_token(std::string token) {
        std::lock_guard guard(mutex_);
        access_ = std::move(token);
    }
    std::vector<bool> lock_held_at_requests() {
        std::lock_guard guard(mutex_);
        return lock_held_;
    }

    // Runs while the test's thread is blocked inside an operation, or while tools run in other
    // processes, so everything it touches is taken under the mutex.
    HttpResponse answer(const HttpRequest& request) {
        std::lock_guard guard(mutex_);
        // Noted before any answer is chosen, so replaced answers and rejected requests count too:
        // one entry per request, in order of arrival. It only checks that the lock file exists,
        // not who holds it.
        lock_held_.push_back(std::filesystem::exists(dir_ / "device.lock"));
        // A replaced answer goes by the path alone and comes before the token and ticket checks,
        // so it is given whatever the request carries.
        if (auto it = overrides_.find(request.path()); it != overrides_.end())
            return it->second;
        if (request.path() == "/api/sso/ticket") {
            // An exact comparison: a token that was trimmed or changed on the way gets the 401,
            // which the operations report as "refused".
            if (request.header("Authorization") != "Bearer " + access_)
                return HttpResponse::json(401, R"({"error":"bad token"})");
            return HttpResponse::json(200, nlohmann::json{{"ticket", kTicket}}.dump());
        }
        if (request.path() == "/api/sso/client-session") {
            // Compares the serialised text, which dump() writes without spaces, so an extra field,
            // a blank or an altered ticket is answered with 401.
            if (request.body != nlohmann::json{{"ticket", kTicket}}.dump())
                return HttpResponse::json(401, R"({"error":"bad ticket"})");
            return HttpResponse::json(200, nlohmann::json{{"user", {{"id", kUser}}},
                                                          {"token", kSessionAccess},
                                                          {"refreshToken", kRefresh}}
                                               .dump());
        }
        if (request.path() == "/api/auth/logout")
            return HttpResponse::json(200, "{}");
        return HttpResponse::json(404, "{}");
    }

private:
    std::filesystem::path dir_;
    // Guards access_, overrides_ and lock_held_, which the tests and the request handler both use.
    // dir_ does not change after construction and needs no guard.
    std::mutex mutex_;
    std::string access_ = kAccess;
    std::map<std::string, HttpResponse> overrides_;
    std::vector<bool> lock_held_;
};

// Only the two fields that the tests vary are parameters. The access token is fixed, so the output
// scan knows what to look for.
std::string session_body(std::string_view user_id, std::string_view refresh_token) {
    return nlohmann::json{
        {"user", {{"id", user_id}}}, {"token", kSessionAccess}, {"refreshToken", refresh_token}}
        .dump();
}

// Gives each test a folder, a fake platform and a server of its own. The record is different: it
// lives in the Secret Service and not in the folder, so it outlasts a test, and SetUp has to clear
// it.
class SigninOperations : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/keyloft-ops.XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why it gets the writable
        // data(); afterwards pattern holds the name of the folder that was made.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
        ::setenv("CORVANE_SIGNIN_DIR", dir_.c_str(), 1);
        platform_ = std::make_unique<FakePlatform>(dir_);
        auto server = HttpsServer::start();
        ASSERT_FALSE(server.is_error()) << server.error().text();
        server_ = server.release_value();
        // The handler reaches platform_ through this, so platform_ must exist before the first
        // request and must outlive the server.
        server_->set_handler([this](const HttpRequest& request) { return platform_->answer(request); });
        // Drops a record that an earlier test left behind. This has to succeed on an empty store
        // as well, or no test could start.
        ASSERT_FALSE(keyloft::delete_record(names_).is_error());
    }
    void TearDown() override {
        // The server goes first, while platform_ and the folder that its handler uses are still
        // there. In a test that has already dropped the server this does nothing.
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::vector<std::string> request_paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server_->requests())
            paths.push_back(request.path());
        return paths;
    }
    // Gives nullopt both when nothing is stored and when the read fails, but a failed read also
    // fails the test, so it cannot pass for an empty store.
    std::optional<keyloft::SharedRecord> stored_record() {
        auto record = keyloft::read_record(names_);
        EXPECT_FALSE(record.is_error()) << record.error().text();
        return record.is_error() ? std::nullopt : record.value();
    }
    // Returns the record as it was written, so a test can later compare the whole stored record
    // with it and not just the user.
    keyloft::SharedRecord store_old_record() {
        auto record = keyloft::SharedRecord::create("old_user", kOldRefresh);
        EXPECT_TRUE(record);
        EXPECT_FALSE(keyloft::write_record(names_, record->to_json()).is_error());
        return *record;
    }
    // A fresh lock file, as another process that holds the lock leaves it.
    void hold_lock_elsewhere() { std::ofstream(dir_ / "device.lock") << "99999\n"; }
    std::filesystem::path lock_file() const { return dir_ / "device.lock"; }

    std::filesystem::path dir_;
    keyloft::CredentialNames names_ = keyloft::signin_config_names();
    std::unique_ptr<FakePlatform> platform_;
    std::unique_ptr<HttpsServer> server_;
};

std::string outcome_text(const base::ErrorOr<void, keyloft::SigninError>& outcome) {
    return outcome.is_error() ? outcome.error().code_text() : "ok";
}

// ---- mint ----

TEST_F(SigninOperations, MintStoresTheSessionsUserAndRefreshToken) {
    StderrCapture capture;
    auto outcome = keyloft::mint_blocking(dir_, kAccess);
    // The whole text is compared, so a second line or any other output during the mint fails the
    // test too.
    EXPECT_EQ(capture.finish(), "[corvane-signin] mint: shared record written\n");
    ASSERT_EQ(outcome_text(outcome), "ok");

    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, kUser);
    EXPECT_EQ(record->refresh_token, kRefresh);
    EXPECT_GT(record->updated_at, 0);
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session"}));
    // One entry per request: the lock is taken before the ticket is asked for and is still held
    // when the session is fetched. The next check shows that it is released by the time the call
    // returns.
    EXPECT_EQ(platform_->lock_held_at_requests(), (std::vector<bool>{true, true}));
    EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

TEST_F(SigninOperations, MintSendsTheTokenExactlyAsGiven) {
    // With the trailing blank made part of the expected token, a mint that trimmed its input would
    // get a 401 here and come out as "refused".
    platform_->expect_access_token(kAccess + " ");
    ASSERT_EQ(outcome_text(keyloft::mint_blocking(dir_, kAccess + " ")), "ok");
    auto requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kAccess + " ");
}

TEST_F(SigninOperations, BlankTokenOrTicketFailsAtOnceWithoutLockOrRequest) {
    auto lock = keyloft::acquire_lock(dir_);  // a held lock would make a locking call wait 3 s
    ASSERT_FALSE(lock.is_error());
    // The last entry is made of multi-byte UTF-8 characters, so a check for ASCII white space
    // alone would not find it blank.
    for (std::string blank : {"", " \t ", "\n\r\v\f", "\xe3\x80\x80\xc2\xa0"}) {
        StderrCapture capture;
        auto start = Clock::now();
        EXPECT_EQ(outcome_text(keyloft::mint_blocking(dir_, blank)), "bad-token");
        EXPECT_EQ(outcome_text(keyloft::adopt_blocking(dir_, blank)), "bad-ticket");
        // Covers both calls together. Had either one waited for the lock held above, it would have
        // taken about 3 s.
        EXPECT_LT(seconds_since(start), 1.0);
        EXPECT_EQ(capture.finish(), "[corvane-signin] mint: bad-token\n[corvane-signin] adopt: bad-ticket\n");
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SigninOperations, MintFailuresLeaveTheStoreAsItWas) {
    // The status is judged before the body: 401 and 403 give "refused" and 5xx "unavailable", even
    // with a usable body. With a 200, a body that cannot be used, such as one with a 15-character
    // ticket, is "bad-reply". A well-formed session whose values are not accepted for the record,
    // such as a 10-character refresh token, one with a percent sign or a 65-character user id, is
    // "no-vault".
    struct Case {
        std::string path;
        HttpResponse response;
        std::string expected;
    } cases[] = {
        {"/api/sso/ticket", HttpResponse::json(401, R"({"ticket":"0123456789abcdef"})"), "refused"},
        {"/api/sso/ticket", HttpResponse::json(403, "{}"), "refused"},
        {"/api/sso/ticket", HttpResponse::json(500, "{}"), "unavailable"},
        {"/api/sso/ticket", HttpResponse::json(200, "not json"), "bad-reply"},
        {"/api/sso/ticket", HttpResponse::json(200, R"({"ticket":"0123456789abcde"})"), "bad-reply"},
        {"/api/sso/client-session", HttpResponse::json(403, session_body(kUser, kRefresh)), "refused"},
        {"/api/sso/client-session", HttpResponse::json(502, session_body(kUser, kRefresh)), "unavailable"},
        {"/api/sso/client-session", HttpResponse::json(200, R"({"user":{"id":""}})"), "bad-reply"},
        {"/api/sso/client-session", HttpResponse::json(200, session_body(kUser, "0123456789")), "no-vault"},
        {"/api/sso/client-session", HttpResponse::json(200, session_body(kUser, kRefresh + "%")), "no-vault"},
        {"/api/sso/client-session", HttpResponse::json(200, session_body("user.name", kRefresh)), "no-vault"},
        {"/api/sso/client-session", HttpResponse::json(200, session_body(std::string(65, 'u'), kRefresh)),
         "no-vault"},
    };
    // Stored once for all cases, so each of them must leave this same record in place for the
    // next.
    auto old = store_old_record();
    for (auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.response.status) + " " + c.response.body);
        // Without this the replaced ticket answers would stay in force, and the later cases would
        // fail there before reaching the session request they are about.
        platform_->clear_overrides();
        platform_->override_path(c.path, c.response);
        StderrCapture capture;
        EXPECT_EQ(outcome_text(keyloft::mint_blocking(dir_, kAccess)), c.expected);
        EXPECT_EQ(capture.finish(), "[corvane-signin] mint: " + c.expected + "\n");
        EXPECT_EQ(stored_record(), old);
        EXPECT_FALSE(std::filesystem::exists(lock_file()));
    }
}

// ---- adopt ----

TEST_F(SigninOperations, AdoptExchangesTheTicketAsGivenAndStoresTheRecord) {
    StderrCapture capture;
    EXPECT_EQ(outcome_text(keyloft::adopt_blocking(dir_, kTicket)), "ok");
    EXPECT_EQ(capture.finish(), "[corvane-signin] adopt: shared record written\n");
    auto requests = server_->requests();
    // A single request: adopt starts from a ticket it already has, so it skips the ticket step
    // that mint needs.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path(), "/api/sso/client-session");
    EXPECT_EQ(requests[0].body, R"({"ticket":")" + kTicket + R"("})");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_EQ(platform_->lock_held_at_requests(), std::vector<bool>{true});
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, kUser);
    EXPECT_EQ(record->refresh_token, kRefresh);
}

TEST_F(SigninOperations, AdoptOfARefusedTicketKeepsTheOldRecord) {
    auto old = store_old_record();
    StderrCapture capture;
    // The leading blank is not enough to make the ticket blank, so it is sent, and sent untrimmed:
    // the body no longer matches what the platform expects and the answer is 401.
    EXPECT_EQ(outcome_text(keyloft::adopt_blocking(dir_, " " + kTicket)), "refused");
    EXPECT_EQ(capture.finish(), "[corvane-signin] adopt: refused\n");
    EXPECT_EQ(stored_record(), old);
}

// ---- sign-out everywhere ----

TEST_F(SigninOperations, SignOutWithoutRecordSendsNothingAndAdvancesTheMarker) {
    std::ofstream(dir_ / "signed-out-at") << "1000\n";
    StderrCapture capture;
    auto first = keyloft::forget_blocking(dir_);
    auto second = keyloft::forget_blocking(dir_);
    EXPECT_EQ(capture.finish(), "[corvane-signin] forget: no record\n[corvane-signin] forget: no record\n");
    ASSERT_FALSE(first.is_error());
    ASSERT_FALSE(second.is_error());
    // False means that there was no record to remove. It is a success, unlike an error, and the
    // marker advances all the same.
    EXPECT_FALSE(first.value());
    EXPECT_FALSE(second.value());
    EXPECT_TRUE(server_->requests().empty());

    int64_t marker = keyloft::read_signed_out_at(dir_);
    int64_t now = keyloft::now_ms();
    EXPECT_GT(marker, 1000);
    EXPECT_LE(marker, now + 1);  // the second may be the first + 1 within one millisecond
    EXPECT_EQ(read_file(dir_ / "signed-out-at"), std::to_string(marker) + "\n");
    EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

TEST_F(SigninOperations, SignOutMarkerStaysAheadOfAClockThatLagsBehind) {
    // One hour ahead in milliseconds. The current time would move the marker backwards here, so
    // each sign-out is expected to add 1 to the stored value instead, which keeps the marker
    // strictly rising.
    int64_t future = keyloft::now_ms() + 3'600'000;
    std::ofstream(dir_ / "signed-out-at") << future << "\n";
    auto config = keyloft::SigninConfig::create(dir_);
    ASSERT_FALSE(keyloft::sign_out_everywhere(config).is_error());
    EXPECT_EQ(keyloft::read_signed_out_at(dir_), future + 1);
    ASSERT_FALSE(keyloft::sign_out_everywhere(config).is_error());
    EXPECT_EQ(keyloft::read_signed_out_at(dir_), future + 2);
}

TEST_F(SigninOperations, SignOutWithRecordTellsThePlatformAndDeletesIt) {
    store_old_record();
    // Taken before the call, so a marker set from the clock during the sign-out cannot be smaller.
    int64_t before = keyloft::now_ms();
    StderrCapture capture;
    auto outcome = keyloft::forget_blocking(dir_);
    EXPECT_EQ(capture.finish(), "[corvane-signin] forget: record removed\n");
    ASSERT_FALSE(outcome.is_error());
    EXPECT_TRUE(outcome.value());
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path(), "/api/auth/logout");
    EXPECT_EQ(requests[0].body, R"({"everywhere":true,"refreshToken":")" + kOldRefresh + R"("})");
    // The logout request is sent with the lock held, so no other operation can replace the record
    // between reading it and deleting it.
    EXPECT_EQ(platform_->lock_held_at_requests(), std::vector<bool>{true});
    EXPECT_EQ(stored_record(), std::nullopt);
    EXPECT_GE(keyloft::read_signed_out_at(dir_), before);
}

TEST_F(SigninOperations, SignOutCompletesWhateverThePlatformAnswers) {
    struct Case {
        const char* name;
        HttpResponse response;
    } cases[] = {
        {"500", HttpResponse::json(500, "{}")},
        {"401", HttpResponse::json(401, "{}")},
        {"garbage", HttpResponse::json(200, "<html>")},
        {"dropped",
         [] {
             HttpResponse r;
             r.close_without_reply = true;
             return r;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round removes the record, so the next one needs it again; without it the sign-out
        // would send no request and the replaced answer would go untested.
        store_old_record();
        platform_->override_path("/api/auth/logout", c.response);
        // Read anew in each round, since the marker must rise strictly each time, even if two
        // rounds fall within the same millisecond.
        int64_t previous = keyloft::read_signed_out_at(dir_);
        auto outcome = keyloft::forget_blocking(dir_);
        ASSERT_FALSE(outcome.is_error());
        EXPECT_TRUE(outcome.value());
        EXPECT_EQ(stored_record(), std::nullopt);
        EXPECT_GT(keyloft::read_signed_out_at(dir_), previous);
    }
    // No platform at all.
    server_.reset();
    // server_ is null from here on, so request_paths() must not be called in the rest of this
    // test.
    store_old_record();
    auto outcome = keyloft::forget_blocking(dir_);
    ASSERT_FALSE(outcome.is_error());
    EXPECT_TRUE(outcome.value());
    EXPECT_EQ(stored_record(), std::nullopt);
}

TEST_F(SigninOperations, SignOutRemovesAnInvalidStoredTextWithoutARequest) {
    // Has the fields of a record but version 2, where mint writes 1. The refresh token in it must
    // not be sent to the platform.
    ASSERT_FALSE(keyloft::write_record(names_, R"({"v":2,"user_id":"u","refresh_token":")" + kOldRefresh +
                                                   R"(","updated_at":1})")
                     .is_error());
    auto outcome = keyloft::forget_blocking(dir_);
    ASSERT_FALSE(outcome.is_error());
    // False although a text was deleted: the value tells whether a valid record was found, not
    // whether the entry was occupied.
    EXPECT_FALSE(outcome.value());
    EXPECT_TRUE(server_->requests().empty());
    // Looks at the raw text of the entry and not through stored_record(), since the question is
    // whether anything at all is left there.
    auto entry = keyloft::credential_entry(names_);
    ASSERT_FALSE(entry.is_error());
    auto text = entry.value()->read_text();
    ASSERT_FALSE(text.is_error());
    EXPECT_EQ(text.value(), std::nullopt);
}

// ---- the device lock ----

TEST_F(SigninOperations, LockHeldElsewhereMakesEveryOperationBusyAndChangesNothing) {
    auto old = store_old_record();
    std::ofstream(dir_ / "signed-out-at") << "1234\n";
    hold_lock_elsewhere();
    StderrCapture capture;
    auto start = Clock::now();
    // The three run at once, so their waits overlap and the test takes about 3 s instead of 9. A
    // future from std::async waits for its thread when destroyed, so the captured references stay
    // valid even if the test returns early.
    auto mint = std::async(std::launch::async, [&] { return keyloft::mint_blocking(dir_, kAccess); });
    auto adopt = std::async(std::launch::async, [&] { return keyloft::adopt_blocking(dir_, kTicket); });
    auto forget = std::async(std::launch::async, [&] { return keyloft::forget_blocking(dir_); });
    EXPECT_EQ(outcome_text(mint.get()), "busy");
    EXPECT_EQ(outcome_text(adopt.get()), "busy");
    auto forgotten = forget.get();
    ASSERT_TRUE(forgotten.is_error());
    EXPECT_EQ(forgotten.error(), keyloft::SigninError::busy());
    double elapsed = seconds_since(start);
    std::string log = capture.finish();

    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 5.0);
    // The order of the lines depends on the threads, so each is looked for by itself. The length
    // check then rules out anything more: 28, 29 and 30 characters make 87.
    for (const char* line : {"[corvane-signin] mint: busy\n", "[corvane-signin] adopt: busy\n",
                             "[corvane-signin] forget: busy\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.size(), std::string("[corvane-signin] mint: busy\n[corvane-signin] adopt: busy\n"
                                      "[corvane-signin] forget: busy\n")
                              .size());
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(stored_record(), old);
    EXPECT_EQ(keyloft::read_signed_out_at(dir_), 1234);
    EXPECT_EQ(read_file(lock_file()), "99999\n");  // the other holder's lock stays
}

// ---- in processes of their own ----

struct ToolRun {
    std::string out;
    std::string err;
    // In KiB, the unit in which Linux reports ru_maxrss.
    long peak_kib = 0;  // the tool's largest resident size
};

// Closes the file, so it can be called only once for each. The rewind is needed because the child
// wrote through the same file offset and left it at the end.
std::string read_all(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Runs the tool with standard output and error each in a file of its own.
struct StartedTool {
    pid_t pid = -1;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

// Starts the tool with standard output and error each in a file of its own.
StartedTool start_tool(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    // The environment of this process, with the names given in extra_env replaced.
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Compares the name together with its equals sign, so a variable whose name merely begins
        // the same way is kept. Each assignment must contain that sign: without one, npos + 1
        // wraps to 0, the prefix is empty and every variable would be dropped.
        bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& assignment) {
            return text.starts_with(assignment.substr(0, assignment.find('=') + 1));
        });
        if (!replaced)
            env_texts.emplace_back(text);
    }
    env_texts.insert(env_texts.end(), extra_env.begin(), extra_env.end());
    // The pointers are taken only once env_texts is complete, since a growing vector moves its
    // strings and would leave them dangling. The same goes for argv below, and execve needs both
    // arrays to end in a null pointer.
    std::vector<char*> envp;
    for (auto& e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_texts{KEYLOFT_SIGNIN_TOOL};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_texts)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // All strings and arrays are built before the fork, so the child allocates nothing: another
    // thread of this process could have held the heap's lock at that moment, and in the child it
    // would never be released.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit leaves out the exit handlers and stream buffers
        // copied from the parent, and the 127 makes finish_tool report the failure.
        _exit(127);
    }
    return StartedTool{pid, out, err};
}

// Waits for a started tool, which must end normally unless it was killed.
ToolRun finish_tool(StartedTool tool, bool killed = false) {
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would give the largest size among
    // all children waited for so far.
    wait4(tool.pid, &status, 0, &usage);
    if (killed) {
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
    } else {
        // The tool ends with 0 even when the operation fails, as the outcome is told on standard
        // output; any other status means that the tool itself broke.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return ToolRun{read_all(tool.out), read_all(tool.err), usage.ru_maxrss};
}

ToolRun run_tool(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    return finish_tool(start_tool(args, extra_env));
}

// A credential store that takes calls and never answers: each operation fails
// "no-vault" within the call limit, and the device lock is free again after it.
TEST_F(SigninOperations, StoppedSecretServiceGivesNoVaultWithinTheCallLimit) {
    auto old = store_old_record();
    std::ofstream(dir_ / "signed-out-at") << "1234\n";
    {
        // Lives only as long as this block, because the stored_record() below needs a service that
        // answers again.
        keyloft_test::StoppedSecretService stopped;
        ASSERT_TRUE(stopped.stopped());
        for (std::string operation : {"mint", "forget"}) {
            SCOPED_TRACE(operation);
            std::vector<std::string> args{operation, dir_.string()};
            if (operation == "mint")
                args.push_back(kAccess);
            auto start = Clock::now();
            auto run = run_tool(args);
            EXPECT_LT(seconds_since(start),
                      std::chrono::duration<double>(keyloft::kStoreCallLimit).count() + 2);
            EXPECT_EQ(run.out, "no-vault\n");
            EXPECT_EQ(run.err, "[corvane-signin] " + operation + ": no-vault\n");
            EXPECT_FALSE(std::filesystem::exists(lock_file()));
        }
    }
    EXPECT_EQ(stored_record(), old);
    // A sign-out that cannot reach the store must not advance the marker, as it has not removed
    // the record.
    EXPECT_EQ(keyloft::read_signed_out_at(dir_), 1234);
}

// A mint whose two requests are slow (each head after 7.5 s, each body trickled over
// 7 s) holds the lock well past the staleness rule. It keeps the lock fresh, so every
// sign-out meanwhile is "busy" instead of taking the lock and being undone by the
// mint's write. Killed, the holder stops renewing, and the lock is free again about
// 20 s later.
TEST_F(SigninOperations, SlowHolderKeepsTheLockUntilItIsKilled) {
    auto old = store_old_record();
    auto slow = [](std::string body) {
        // Pads the body with blanks, which JSON allows after the value, so that it takes a known
        // time: 140 bytes at 50 ms each are 7 s. Both bodies are shorter than 140 characters; a
        // longer one would be cut off here.
        body.resize(140, ' ');
        HttpResponse response = HttpResponse::json(200, body);
        response.head_delay = std::chrono::milliseconds(7'500);
        response.body_byte_delay = std::chrono::milliseconds(50);
        return response;
    };
    platform_->override_path("/api/sso/ticket", slow(nlohmann::json{{"ticket", kTicket}}.dump()));
    platform_->override_path("/api/sso/client-session", slow(session_body(kUser, kRefresh)));

    // Runs as a process of its own so that it can be killed later without a chance to release the
    // lock.
    StartedTool mint = start_tool({"mint", dir_.string(), kAccess});
    auto started = Clock::now();
    while (!std::filesystem::exists(lock_file()) && seconds_since(started) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(lock_file()));

    // Sign-outs from other processes, one after the other, past the staleness rule
    // and well before the mint would write (about 29 s).
    int attempts = 0;
    // Each sign-out waits about 3 s before it gives up, so some seven fit in. One begun just
    // before 22 s ends at about 25 s, still ahead of the mint's write at 2 × 14.5 = 29 s.
    while (seconds_since(started) < 22) {
        auto forget = run_tool({"forget", dir_.string()});
        ASSERT_EQ(forget.out, "busy\n") << "at " << seconds_since(started) << " s";
        ++attempts;
    }
    EXPECT_GE(attempts, 6);
    EXPECT_EQ(stored_record(), old);

    ASSERT_EQ(kill(mint.pid, SIGKILL), 0);
    auto killed = Clock::now();
    finish_tool(mint, /*killed=*/true);
    // No sleep is needed, since acquire_lock itself waits before it reports an error. The lock is
    // released again as soon as the loop is left.
    for (;;) {
        auto lock = keyloft::acquire_lock(dir_);
        if (!lock.is_error())
            break;
        ASSERT_LT(seconds_since(killed), 25.0);
    }
    double freed_after = seconds_since(killed);
    // The 20 s count from the last renewal and not from the kill, and that renewal may lie up to
    // one refresh interval back. With an interval of 5 s, for example, the lock could be free 15 s
    // after the kill; the half second is slack.
    EXPECT_GT(freed_after, 20.0 - std::chrono::duration<double>(keyloft::kLockRefreshEvery).count() - 0.5);
    EXPECT_LT(freed_after, 21.0);
    EXPECT_EQ(stored_record(), old);
}

TEST_F(SigninOperations, CredentialStoreThatFailsGivesNoVault) {
    store_old_record();
    // Given to the tool alone. This process keeps its working connection and can still look at the
    // record at the end.
    const std::vector<std::string> broken_bus{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    std::ofstream(dir_ / "signed-out-at") << "1234\n";

    auto mint = run_tool({"mint", dir_.string(), kAccess}, broken_bus);
    EXPECT_EQ(mint.out, "no-vault\n");
    EXPECT_EQ(mint.err, "[corvane-signin] mint: no-vault\n");
    // The store fails only at the very end of a mint, when the record is to be written, so both
    // requests have been made by then.
    EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session"}));

    // Forgets the mint's two requests, so that the check below speaks of the sign-out alone. That
    // one has to read the store first, and therefore fails before it sends anything.
    server_->clear_requests();
    auto forget = run_tool({"forget", dir_.string()}, broken_bus);
    EXPECT_EQ(forget.out, "no-vault\n");
    EXPECT_EQ(forget.err, "[corvane-signin] forget: no-vault\n");
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(keyloft::read_signed_out_at(dir_), 1234);
    EXPECT_FALSE(std::filesystem::exists(lock_file()));
    EXPECT_TRUE(stored_record());  // the working store still holds the record
}

// A huge reply is given up on as it arrives: the mint fails "bad-reply" and the
// process grows by no more than a little over the reply limit.
TEST_F(SigninOperations, HugeReplyIsBadReplyWithBoundedMemory) {
    // An ordinary mint gives the baseline, so the limit below applies to the growth and not to
    // what the process and its libraries need anyway.
    auto usual = run_tool({"mint", dir_.string(), kAccess});
    EXPECT_EQ(usual.out, "ok\n");

    HttpResponse huge = HttpResponse::json(200, nlohmann::json{{"ticket", kTicket}}.dump());
    // 100 MiB of blanks ahead of a valid ticket. JSON allows leading blanks, so a client that read
    // the whole reply would accept it; only a limit on the size makes this "bad-reply".
    huge.leading_blanks = 100 * 1024 * 1024;
    platform_->override_path("/api/sso/ticket", huge);
    auto refused = run_tool({"mint", dir_.string(), kAccess});
    EXPECT_EQ(refused.out, "bad-reply\n");
    EXPECT_EQ(refused.err, "[corvane-signin] mint: bad-reply\n");
    // Allows 8 MiB of growth, far less than the 100 MiB that holding the whole reply would take.
    EXPECT_LT(refused.peak_kib, usual.peak_kib + 8 * 1024) << usual.peak_kib;
    EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

// A standard error that nobody reads any more (a closed pipe) must not end the
// process: the caller still gets the outcome. A blank token fails before the
// store or the network is touched, so no other library of the process (GDBus
// sets SIGPIPE aside once it runs) can hide the fault.
TEST(SigninLog, ClosedStandardErrorDoesNotEndTheProcess) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // With the read end closed here, before the fork, no process has it open, so the tool's first
    // write to standard error meets a broken pipe.
    close(pipe_fds[0]);
    std::FILE* out = std::tmpfile();
    std::string tool = KEYLOFT_SIGNIN_TOOL, op = "mint", dir = "/nonexistent/signin", token = " ";
    char* argv[] = {tool.data(), op.data(), dir.data(), token.data(), nullptr};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Undoes the SIG_IGN set at the top of this file, which would otherwise pass through execv
        // and let the test succeed whatever the tool does.
        signal(SIGPIPE, SIG_DFL);  // as a program that never touched it
        dup2(fileno(out), 1);
        dup2(pipe_fds[1], 2);
        execv(argv[0], argv);
        _exit(127);
    }
    close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_all(out), "bad-token\n");
}

TEST_F(SigninOperations, NoTokenOrTicketEverReachesTheOutput) {
    std::string all;
    auto run = [&](std::vector<std::string> args) {
        auto result = run_tool(args);
        all += result.out + result.err;
        return result.out;
    };
    EXPECT_EQ(run({"mint", dir_.string(), kAccess}), "ok\n");
    EXPECT_EQ(run({"adopt", dir_.string(), kTicket}), "ok\n");
    // A line feed cannot be part of a header value, so this token is not blank and yet cannot be
    // sent as given; the outcome is "unavailable" and not "bad-token".
    EXPECT_EQ(run({"mint", dir_.string(), kAccess + "\n"}), "unavailable\n");
    EXPECT_EQ(run({"mint", dir_.string(), "wrong-" + kAccess}), "refused\n");
    EXPECT_EQ(run({"adopt", dir_.string(), kTicket + "-wrong"}), "refused\n");
    // Stays in force for the rest of the test, which does no harm: a sign-out does not use this
    // path.
    platform_->override_path("/api/sso/client-session",
                             HttpResponse::json(200, session_body(kUser, "short")));
    EXPECT_EQ(run({"mint", dir_.string(), kAccess}), "no-vault\n");
    // Removes the record that the adopt above stored, as the failed mints since then left it in
    // place; the second sign-out therefore finds none.
    EXPECT_EQ(run({"forget", dir_.string()}), "true\n");
    EXPECT_EQ(run({"forget", dir_.string()}), "false\n");

    // The four-letter runs also catch a secret that was shortened or partly masked before it was
    // printed.
    for (const std::string& secret : {kAccess, kTicket, kSessionAccess, kRefresh, std::string("AAAA"),
                                      std::string("TTTT"), std::string("SSSS"), std::string("RRRR")})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
    // Shows that the log lines really were collected; otherwise the search above would also pass
    // on an empty text.
    EXPECT_NE(all.find("[corvane-signin] forget: record removed\n"), std::string::npos) << all;
}

}  // namespace
