// The shared sign-in in the real program: the start-up hand-off, the page
// commands from real pages and the signed-out-elsewhere watch, against the
// real Secret Service, the real device lock and the platform stand-in.
#include "program_fixture.h"
#include "signin_api.h"

#include <keyloft/handoff.h>
#include <keyloft/lock.h>
#include <keyloft/record.h>
#include <keyloft/storage.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::SigninApi;
using test::SigninTokens;

// Drives the real program through pages that take scripts from the test and report the results.
// The fixture clears the stored record, then serves a driver page, a hand-off page and a sign-in
// API, all answered by one in-test server. A test launches the program, waits with next_load until
// a page announces its load id, and can then send scripts to that load; run and invoke also wait
// for the outcome. Program output and script outcomes are gathered in one text, which the teardown
// searches for tokens.
constexpr std::string_view kPanelPath = "/app/analytics";
constexpr std::string_view kHandoffPath = "/api/sso/session";
constexpr std::string_view kLogPrefix = "[corvane-signin] ";

// Every load of a served page reports itself under "NAME:load" with a new id
// (NAME from the "drv" query, "main" when absent), its address, the start
// address the shell gave it and its cookies; it then runs the scripts served
// under "/__job/ID/N" in order and reports each outcome under "ID#N". A page
// that is loaded again therefore never reruns an earlier script.
std::string driver_page() {
    // The load report goes out before the scripts run, because the test needs the id in it to know
    // where to serve them. An undefined start address is turned into null, since JSON.stringify
    // would otherwise drop the key and hide the difference.
    return PlatformStub::page(R"js(
(() => {
  const name = new URLSearchParams(location.search).get('drv') || 'main';
  const id = name + '-' + Date.now() + '-' + Math.random().toString(36).slice(2);
)js" + std::string(PlatformStub::page_driver_script()) +
                              R"js(
  __cvReport({[name + ':load']: {id, href: location.href, cookie: document.cookie,
                                 panel_url: window.__CV_PANEL_URL === undefined ? null : window.__CV_PANEL_URL}});
  runJobs(id);
})();
)js");
}

// The platform's hand-off page: on to the next path, as the platform does
// once it has turned the ticket into a session.
std::string handoff_page() {
    // Reading the query decodes the next path once, which undoes the encoding the program applied.
    // Using replace keeps this page out of the history.
    return PlatformStub::page("location.replace(new URLSearchParams(location.search).get('next'));");
}

struct Load {
    std::string id, href, cookie;
    // Stays JSON so that null, meaning the shell set no start address, is not confused with an
    // empty text.
    json panel_url;
};

struct Outcome {
    // False by default, so an outcome that never arrived reads as a failed one.
    bool ok = false;
    json value;
    std::string error;
};

// GoogleTest prints outcomes through this operator, so a failed check shows the value or the error
// text.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return outcome.ok ? out << "resolved " << outcome.value.dump()
                      : out << "rejected \"" << outcome.error << '"';
}

int count_of(std::string_view text, std::string_view part) {
    int count = 0;
    // The search moves on by the whole length of the part, so matches do not overlap: "aa" is
    // found twice in "aaaa". The part must not be empty, or the position would not advance.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class SharedSignin : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the test, so tests do not share a lock or a sign-out marker. Leftovers of an
        // aborted run are removed before use.
        dir_ = fs::temp_directory_path() /
               ("signin-e2e-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        // Set in the test's own process because every program started later inherits it, including
        // the separate one that signs the device out.
        ASSERT_EQ(setenv("CORVANE_SIGNIN_DIR", dir_.c_str(), 1), 0);
        // The record is kept in the Secret Service and not in the folder, so removing the folder
        // does not remove it.
        ASSERT_FALSE(keyloft::delete_record(keyloft::signin_config_names()).is_error());
        auto stub = PlatformStub::start();
        ASSERT_FALSE(stub.is_error()) << stub.error().text();
        platform_ = stub.release_value();
        platform_->serve(std::string(kPanelPath), driver_page());
        platform_->serve(std::string(kHandoffPath), handoff_page());
        // The handler refers to the fixture's API object, so replies a test changes later take
        // effect without setting the handler again.
        platform_->set_api_handler([this](const test::HttpRequest& request) { return api_.handle(request); });
    }

    void TearDown() override {
        // The output has to be read before the programs are cleared, because it belongs to them.
        // The programs then go before the server and the record, so none is left to send requests
        // or store a token after the cleanup.
        for (auto& program : programs_)
            captured_ += program->standard_output() + program->standard_error();
        if (HasFailure())
            std::cerr << "captured:\n" << captured_ << "\n";
        // No token, ticket or refresh token in any log line or reply.
        EXPECT_EQ(SigninTokens::leaked_in(captured_), "") << captured_;
        programs_.clear();
        platform_.reset();
        (void)keyloft::delete_record(keyloft::signin_config_names());
        fs::remove_all(dir_);
    }

    Program* launch(std::vector<std::string> arguments = {},
                    std::map<std::string, std::optional<std::string>> environment = {}) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.environment = std::move(environment);
        // emplace leaves an existing entry alone, so a test that sets the switch keeps its value.
        // Otherwise the variable is removed, and a setting from the surroundings cannot change the
        // run.
        options.environment.emplace("CORVANE_SHARED_SIGNIN", std::nullopt);
        auto program = Program::start(std::move(options));
        EXPECT_FALSE(program.is_error()) << program.error().text();
        if (program.is_error())
            return nullptr;
        // The fixture owns the program and hands out a plain pointer, which stays valid as the
        // list grows but ends with TearDown.
        programs_.push_back(program.release_value());
        return programs_.back().get();
    }

    // The next load of page `name` after the one with `previous_id`.
    std::optional<Load> next_load(const std::string& name, const std::string& previous_id = {},
                                  std::chrono::milliseconds limit = kDefaultWait) {
        std::optional<Load> load;
        // A load counts as new when its id differs from previous_id; with the empty default, any
        // load will do. The result is empty when the limit passes, which tests with a short limit
        // use to show that no reload happened. A later report replaces an earlier one, so two
        // quick loads are seen as the last of them.
        poll_until(
            [&] {
                auto report = platform_->report(name + ":load");
                if (!report || report->value("id", "") == previous_id)
                    return false;
                load = Load{report->value("id", ""), report->value("href", ""), report->value("cookie", ""),
                            (*report)["panel_url"]};
                return true;
            },
            limit);
        // From here on scripts go to this load. When nothing was loaded, the earlier id stays in
        // place.
        if (load)
            loads_[name] = load->id;
        return load;
    }

    // Hands `body` to the current load of page `name`; gives its report key.
    std::string start(const std::string& name, std::string_view body) {
        // Needs an earlier next_load for this page, since the script is addressed to the id stored
        // there.
        const std::string& id = loads_[name];
        // Numbers are counted per load and begin at 0, so a reloaded page starts again: its first
        // script is served as number 0 and its outcome comes back under the id followed by "#0".
        std::string n = std::to_string(next_job_[id]++);
        platform_->serve("/__job/" + id + "/" + n, std::string(body));
        return id + "#" + n;
    }

    Outcome run(const std::string& name, std::string_view body) {
        return outcome_reported(name, start(name, body));
    }

    Outcome outcome_reported(const std::string& name, const std::string& key) {
        auto report = platform_->wait_for_report(key);
        if (report.is_error()) {
            ADD_FAILURE() << name << ": " << report.error().text();
            return {};
        }
        // A script that returns undefined sends no value, because JSON drops the key; the lookup
        // then gives null.
        Outcome outcome{report.value().value("ok", false), report.value()["value"],
                        report.value().value("error", "")};
        // Replies are kept with the program's output so that the token search in TearDown covers
        // both.
        captured_ += outcome.value.dump() + outcome.error + "\n";
        return outcome;
    }

    Outcome invoke(const std::string& name, std::string_view command, const json& args = json::object()) {
        // JSON text is also a valid JavaScript expression, so dumping the name and the arguments
        // quotes them correctly without further escaping.
        return run(name, "return await invoke(" + json(command).dump() + ", " + args.dump() + ");");
    }

    // corvane_signin_forget_here in page `name`: the page is loaded anew at
    // once, so its reply is reported by a beacon, which outlives the page.
    Outcome forget_here(const std::string& name) {
        // Built from the current load's id before the reload replaces it. The suffix keeps it
        // apart from the numbered keys.
        std::string key = loads_[name] + "#here";
        auto beacon = [&](std::string_view outcome) {
            return "(value) => navigator.sendBeacon('/__report', JSON.stringify({'" + key +
                   "': " + std::string(outcome) + "}))";
        };
        // The key returned by start is dropped because that report would be lost with the page.
        // The promise that never settles keeps the script from being reported as finished before
        // the beacon is sent.
        start(name, "invoke('corvane_signin_forget_here', {}).then(" + beacon("{ok: true, value}") + ", " +
                        beacon("{ok: false, error: String(value)}") + "); return new Promise(() => {});");
        return outcome_reported(name, key);
    }

    static void store_record(std::string_view refresh = SigninTokens::stored_refresh) {
        // Built through the library's own type, so the stored text meets the record's rules; a
        // test that wants a broken record writes the text itself.
        auto record = keyloft::SharedRecord::create(SigninTokens::user, refresh);
        ASSERT_TRUE(record);
        ASSERT_FALSE(keyloft::write_record(keyloft::signin_config_names(), record->to_json()).is_error());
    }

    // The stored refresh token, or "" for no record.
    static std::string stored_refresh() {
        auto record = keyloft::read_record(keyloft::signin_config_names());
        // A failed read gives the same empty text as a missing record.
        if (record.is_error() || !record.value())
            return "";
        return record.value()->refresh_token;
    }

    std::vector<std::string> api_paths() const {
        std::vector<std::string> paths;
        // The order is that of arrival, so comparing the whole list also checks which request came
        // first.
        for (const auto& call : api_.calls())
            paths.push_back(call.path());
        return paths;
    }

    std::vector<std::string> page_paths() const {
        std::vector<std::string> paths;
        // The requests that fetch scripts are left out, so the first entry is the first page the
        // program opened.
        for (const auto& target : platform_->page_targets())
            if (!target.starts_with("/__job/"))
                paths.push_back(target);
        return paths;
    }

    fs::path dir_;
    // Declared before the server, and so destroyed after it, because the server's handler refers
    // to it.
    SigninApi api_;
    std::unique_ptr<PlatformStub> platform_;
    std::vector<std::unique_ptr<Program>> programs_;
    // The newest load id seen for each page name, written by next_load and read whenever a script
    // is sent.
    std::map<std::string, std::string> loads_;
    // Keyed by load id and not by page name, which is what makes the numbering begin again after a
    // reload.
    std::map<std::string, int> next_job_;
    // Not cleared when a test runs SetUp again, so each later token search also covers the earlier
    // rounds.
    std::string captured_;
};

// ---- the start-up hand-off ----

struct HandoffCase {
    std::string name;
    // Runs after SetUp has emptied the store and before the program starts, so whatever it stores
    // or changes is what the start-up finds.
    std::function<void()> prepare;
    // The case that switches sharing off uses " 0 " with spaces, which has to count as off just
    // like a plain 0.
    std::map<std::string, std::optional<std::string>> environment;
    std::string log;                     // the start line's message
    std::vector<std::string> api_paths;  // the requests the platform saw, in order
    std::string refresh_after;           // the stored refresh token afterwards, "" for none
    // Selects the page expected first: the hand-off page with its ticket, or the start address
    // itself.
    bool handed_off = false;
};

using StartupHandoff = SharedSignin;

TEST_F(StartupHandoff, EveryOutcomeOpensTheWindowWithItsLogLine) {
    const std::string refresh(test::kApiRefresh), ticket(test::kApiTicket);
    const std::string stored(SigninTokens::stored_refresh), renewed(SigninTokens::renewed_refresh);
    auto with_record = [] { store_record(); };
    // Lives outside the table so that the busy case's lock is still held after its preparation has
    // returned, right through the program's start.
    std::optional<keyloft::DeviceLock> held;
    const HandoffCase cases[] = {
        {"record, platform answers",
         with_record,
         {},
         "start: shared session \u2192 ticket hand-off",
         {refresh, ticket},
         renewed,
         true},
        {"no record", [] {}, {}, "start: own sign-in (no-record)", {}, "", false},
        {"busy lock",
         [&] {
             // The record is valid here, so the lock alone has to explain why no request is made
             // and the stored token stays as it was.
             store_record();
             auto lock = keyloft::acquire_lock(dir_);
             ASSERT_FALSE(lock.is_error());
             held.emplace(lock.release_value());
         },
         {},
         "start: own sign-in (busy)",
         {},
         stored,
         false},
        {"refresh refused",
         [this] {
             store_record();
             // A 401 is a definite no: the record is deleted and no ticket is requested.
             api_.reply(test::kApiRefresh, test::HttpResponse::json(401, "{}"));
         },
         {},
         "start: own sign-in (refused)",
         {refresh},
         "",
         false},
        {"refresh without a refresh token",
         [this] {
             store_record();
             // A 200 without a new refresh token is treated like a failed connection, not like a
             // refusal. The old token stays and the ticket step is not reached.
             api_.reply(test::kApiRefresh,
                        test::HttpResponse::json(200, R"({"token":"sessionAccess-SSSS-3333"})"));
         },
         {},
         "start: own sign-in (offline)",
         {refresh},
         stored,
         false},
        {"ticket fails with 500",
         [this] {
             store_record();
             // The refresh has already succeeded, so the renewed token must be in the store even
             // though the ticket step then fails. A server error does not remove it.
             api_.reply(test::kApiTicket, test::HttpResponse::json(500, "{}"));
         },
         {},
         "start: own sign-in (offline)",
         {refresh, ticket},
         renewed,
         false},
        {"ticket refused",
         [this] {
             store_record();
             // Unlike the 500 above, a 403 here removes the record, including the token renewed a
             // moment earlier.
             api_.reply(test::kApiTicket, test::HttpResponse::json(403, "{}"));
         },
         {},
         "start: own sign-in (refused)",
         {refresh, ticket},
         "",
         false},
        {"short renewed token",
         [this] {
             store_record();
             // The new token is too short to be stored, so the start stops before asking for a
             // ticket, and the old token is still in the store.
             api_.reply(test::kApiRefresh,
                        test::HttpResponse::json(
                            200, R"({"token":"sessionAccess-SSSS-3333","refreshToken":"short"})"));
         },
         {},
         "start: own sign-in (no-vault)",
         {refresh},
         stored,
         false},
        {"platform never answers",
         [this] {
             store_record();
             test::HttpResponse hang;
             // The server keeps the request open without answering. The window can only appear if
             // the program limits its own wait, and it has to do so within the time next_load
             // allows.
             hang.hang = true;
             api_.reply(test::kApiRefresh, hang);
         },
         {},
         "start: own sign-in (offline)",
         {refresh},
         stored,
         false},
        {"switch off", with_record, {{"CORVANE_SHARED_SIGNIN", " 0 "}}, "start: off", {}, stored, false},
    };
    const std::string start = builtin_start_address();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already run SetUp for the first case, so only the later ones call it.
        if (&c != &cases[0])
            SetUp();
        c.prepare();
        Program* program = launch({}, c.environment);
        ASSERT_NE(program, nullptr);
        auto load = next_load("main");
        ASSERT_TRUE(load) << program->standard_error();
        // The window ends on the start address, which the page's global holds.
        EXPECT_EQ(load->href, start);
        EXPECT_EQ(load->panel_url, start);
        // The line end is part of the searched text, so a message that goes on after the expected
        // words does not count.
        EXPECT_EQ(count_of(program->standard_error(), std::string(kLogPrefix) + c.log + "\n"), 1)
            << program->standard_error();
        EXPECT_EQ(api_paths(), c.api_paths);
        auto pages = page_paths();
        ASSERT_FALSE(pages.empty());
        if (c.handed_off) {
            // The next path is percent-encoded because it has a query of its own; a bare & in it
            // would cut the value short.
            EXPECT_EQ(pages[0], std::string(kHandoffPath) + "?ticket=" + std::string(SigninTokens::ticket) +
                                    "&next=" + keyloft::percent_encode(keyloft::next_path(start)));
            // The first call is the refresh and the second is the ticket request. The refresh must
            // send the token that was stored, and the ticket must be requested with the access
            // token the refresh returned.
            auto calls = api_.calls();
            EXPECT_EQ(json::parse(calls[0].body, nullptr, false),
                      (json{{"refreshToken", SigninTokens::stored_refresh}}));
            EXPECT_EQ(calls[1].header("Authorization"),
                      "Bearer " + std::string(SigninTokens::session_access));
        } else {
            // No hand-off means the first request is for the start address itself, so only its
            // path and query are compared.
            EXPECT_EQ(pages[0], start.substr(start.find(kPanelPath)));
        }
        // The busy case's own lock must go first, or the check for a free lock below would fail
        // because of the test.
        held.reset();
        EXPECT_EQ(stored_refresh(), c.refresh_after);
        // The lock is free again: a sign-in right now does not wait.
        EXPECT_FALSE(keyloft::acquire_lock(dir_, std::chrono::milliseconds(0)).is_error());
        // Ends the round so that the next begins clean. GoogleTest calls TearDown once more after
        // the last case, which then finds no programs and no server and has nothing to stop.
        TearDown();
        api_.reset();
    }
}

TEST_F(StartupHandoff, AnAcceptedFirstArgumentIsTheNextPathAndTheStartAddress) {
    store_record();
    // The %2F must survive one encoding and one decoding. Had the percent sign not been encoded,
    // the hand-off page would read a plain slash and the final href would differ from the
    // argument.
    const std::string argument = "https://app.corvane.test/app/analytics?from=arg&x=%2F";
    Program* program = launch({argument});
    ASSERT_NE(program, nullptr);
    auto load = next_load("main");
    ASSERT_TRUE(load) << program->standard_error();
    EXPECT_EQ(load->href, argument);
    EXPECT_EQ(load->panel_url, argument);
    auto pages = page_paths();
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0], std::string(kHandoffPath) + "?ticket=" + std::string(SigninTokens::ticket) +
                            "&next=" + keyloft::percent_encode("/app/analytics?from=arg&x=%2F"));
}

TEST_F(StartupHandoff, OptionLikeArgumentsAreOrdinaryArguments) {
    store_record();
    // Each text differs from a real option in one way: letter case, an added "=" or a single dash.
    // The program must therefore start normally instead of running a command and ending.
    Program* program = launch({"--CORVANE-SIGNOUT", "--corvane-signout=1", "-corvane-signout",
                               "--corvane-signin-state=", "-corvane-signin-state", "--Corvane-Signin-State"});
    ASSERT_NE(program, nullptr);
    auto load = next_load("main");
    ASSERT_TRUE(load) << program->standard_error();
    EXPECT_EQ(load->panel_url, builtin_start_address());
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->standard_output(), "");
    EXPECT_TRUE(api_.calls(test::kApiLogout).empty());
    // The renewed token shows that the ordinary hand-off ran and that nothing signed the device
    // out.
    EXPECT_EQ(stored_refresh(), SigninTokens::renewed_refresh);
}

// ---- the page commands ----

using SigninCommands = SharedSignin;

TEST_F(SigninCommands, TheOwnPageCreatesAdoptsAndEndsTheSharedSignin) {
    Program* program = launch();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(next_load("main")) << program->standard_error();

    auto state = [&] { return invoke("main", "corvane_signin_state"); };
    EXPECT_EQ(state().value, (json{{"signed_in", false}}));

    // Sent without arguments, so the rejection comes from the argument check and carries its full
    // text.
    Outcome missing = invoke("main", "corvane_signin_mint");
    EXPECT_EQ(missing.error, "invalid args `access` for command `corvane_signin_mint`: command "
                             "corvane_signin_mint missing required key access");
    // Minting requests one ticket with the page's own access token and leaves the refresh token of
    // the new session in the store, not one that belongs to the page.
    Outcome minted = invoke("main", "corvane_signin_mint", {{"access", SigninTokens::page_access}});
    EXPECT_TRUE(minted.ok && minted.value == true) << minted;
    auto tickets = api_.calls(test::kApiTicket);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer " + std::string(SigninTokens::page_access));
    EXPECT_EQ(stored_refresh(), SigninTokens::session_refresh);
    EXPECT_EQ(state().value, (json{{"signed_in", true}}));

    // A refusal reaches the page as its code text.
    api_.reply(test::kApiClientSession, test::HttpResponse::json(401, "{}"));
    Outcome refused = invoke("main", "corvane_signin_share", {{"ticket", SigninTokens::page_ticket}});
    EXPECT_EQ(refused.error, "refused") << refused;
    // Restores the normal replies and also forgets the calls so far, so the count below covers the
    // second share alone.
    api_.reset();
    Outcome shared = invoke("main", "corvane_signin_share", {{"ticket", SigninTokens::page_ticket}});
    EXPECT_TRUE(shared.ok && shared.value == true) << shared;
    auto exchanges = api_.calls(test::kApiClientSession);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(json::parse(exchanges[0].body, nullptr, false), (json{{"ticket", SigninTokens::page_ticket}}));

    // Each forget advances the sign-out marker, and this process's watch then
    // loads the page anew, as for a sign-out elsewhere.
    std::string page_id = loads_["main"];
    Outcome forgot = invoke("main", "corvane_signin_forget");
    EXPECT_TRUE(forgot.ok && forgot.value == true) << forgot;
    EXPECT_EQ(stored_refresh(), "");
    // Waiting here is needed before any further command: a script sent to the old load would be
    // lost when the page is replaced.
    auto reloaded = next_load("main", page_id);
    ASSERT_TRUE(reloaded);
    // The reply tells whether there was a record to remove, so a second forget gives false. The
    // page is loaded again all the same, which the next wait takes into account.
    Outcome again = invoke("main", "corvane_signin_forget");
    EXPECT_TRUE(again.ok && again.value == false) << again;
    ASSERT_TRUE(next_load("main", reloaded->id));
    EXPECT_EQ(state().value, (json{{"signed_in", false}}));

    // A stored text that breaks the record's rules is no sign-in.
    ASSERT_FALSE(keyloft::write_record(keyloft::signin_config_names(), R"({"v":1})").is_error());
    EXPECT_EQ(state().value, (json{{"signed_in", false}}));
}

TEST_F(SigninCommands, OnlyForgetWorksFromAPageThatIsNotTheOwnPage) {
    Program* program = launch();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(next_load("main")) << program->standard_error();
    Outcome opened =
        invoke("main", "corvane_open_window",
               {{"url", "https://app.corvane.test/app/analytics?drv=other"}, {"label", "private-x"}});
    ASSERT_TRUE(opened.ok) << opened;
    ASSERT_TRUE(next_load("other"));
    // Stored after the start, so the start-up found no record and made no request. This is why the
    // API's list of calls can be expected to be empty below.
    store_record();

    const std::pair<const char*, json> refused[] = {
        {"corvane_signin_state", json::object()},
        {"corvane_signin_mint", {{"access", SigninTokens::page_access}}},
        {"corvane_signin_share", {{"ticket", SigninTokens::page_ticket}}},
        {"corvane_signin_forget_here", json::object()},
    };
    for (const auto& [command, args] : refused)
        EXPECT_EQ(invoke("other", command, args).error, "no") << command;
    // The argument error comes before the own-page test.
    EXPECT_EQ(
        invoke("other", "corvane_signin_share").error,
        "invalid args `ticket` for command `corvane_signin_share`: command corvane_signin_share missing "
        "required key ticket");
    EXPECT_TRUE(api_.calls().empty());
    // The refused commands must leave the record alone, including the forget-here variant that
    // would otherwise remove it.
    EXPECT_EQ(stored_refresh(), SigninTokens::stored_refresh);

    Outcome forgot = invoke("other", "corvane_signin_forget");
    EXPECT_TRUE(forgot.ok && forgot.value == true) << forgot;
    // A forget that is carried out signs out at the platform with one request and removes the
    // local record.
    EXPECT_EQ(api_paths(), std::vector<std::string>{std::string(test::kApiLogout)});
    EXPECT_EQ(stored_refresh(), "");
}

TEST_F(SigninCommands, ForgetHereClearsThePageAndLoadsTheBuiltInStartAddress) {
    // Started on another accepted address: forget-here still loads the built-in one.
    const std::string argument = "https://app.corvane.test/app/analytics?from=arg";
    // Both rounds expect the page to be cleared and loaded anew; the switch decides whether the
    // shared record is removed as well and what the command replies.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "switch on" : "switch off");
        if (!enabled)
            SetUp();
        // Stored in both rounds, so the round with the switch off can show that the record is left
        // untouched.
        store_record();
        std::map<std::string, std::optional<std::string>> environment;
        if (!enabled)
            environment["CORVANE_SHARED_SIGNIN"] = "0";
        Program* program = launch({argument}, environment);
        ASSERT_NE(program, nullptr);
        auto first = next_load("main");
        ASSERT_TRUE(first) << program->standard_error();
        // The cookie has a lifetime of an hour, so it would still be there after the reload unless
        // the program had cleared it.
        ASSERT_TRUE(run("main", "document.cookie = 'probe=1; max-age=3600'; return document.cookie;").ok);

        Outcome forgot = forget_here("main");
        // True when the switch is on and false when it is off, although the page is cleared either
        // way.
        EXPECT_TRUE(forgot.ok && forgot.value == enabled) << forgot;
        auto reloaded = next_load("main", first->id);
        ASSERT_TRUE(reloaded) << program->standard_error();
        EXPECT_EQ(reloaded->href, builtin_start_address());
        EXPECT_EQ(reloaded->cookie, "");
        // The main window's global keeps the process's start address.
        EXPECT_EQ(reloaded->panel_url, argument);
        EXPECT_EQ(
            count_of(program->standard_error(), "[corvane-signin] forget: this app clears its cookies now\n"),
            1);
        EXPECT_EQ(stored_refresh(), enabled ? "" : std::string(SigninTokens::stored_refresh));
        if (!enabled) {
            // With the switch off nothing else of the sign-in is touched.
            EXPECT_EQ(invoke("main", "corvane_signin_state").value, (json{{"signed_in", false}}));
            // With the switch off these commands resolve with false instead of being rejected, so
            // a page needs no error handling for it.
            for (const auto& [command, args] :
                 {std::pair<const char*, json>{"corvane_signin_mint",
                                               {{"access", SigninTokens::page_access}}},
                  {"corvane_signin_share", {{"ticket", SigninTokens::page_ticket}}},
                  {"corvane_signin_forget", json::object()}}) {
                Outcome off = invoke("main", command, args);
                EXPECT_TRUE(off.ok && off.value == false) << command << ": " << off;
            }
            // Covers the start-up as well as the commands, since the list was reset after the
            // previous round.
            EXPECT_TRUE(api_.calls().empty());
            EXPECT_EQ(stored_refresh(), SigninTokens::stored_refresh);
        }
        TearDown();
        api_.reset();
    }
}

// ---- the signed-out-elsewhere watch ----

using SignoutWatch = SharedSignin;

bool has_thread_named(pid_t pid, std::string_view name) {
    fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    // If the process has already gone, the error code keeps this from throwing and the loop has no
    // entries, so the answer is false.
    for (const auto& task : fs::directory_iterator(tasks, ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        // Linux keeps at most 15 characters of a thread name; "signin-watcher" has 14 and so can
        // be compared whole.
        if (text == name)
            return true;
    }
    return false;
}

TEST_F(SignoutWatch, ASignOutElsewhereClearsThePageAndLoadsTheStartAddress) {
    const std::string argument = "https://app.corvane.test/app/analytics?from=arg";
    Program* program = launch({argument});
    ASSERT_NE(program, nullptr);
    auto load = next_load("main");
    ASSERT_TRUE(load) << program->standard_error();
    constexpr std::string_view kWatchLine =
        "[corvane-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

    // Another process signs the device out.
    ASSERT_TRUE(run("main", "document.cookie = 'probe=1; max-age=3600'; return 1;").ok);
    ProgramOptions signout;
    signout.arguments = {"--corvane-signout"};
    // A second process of the same program, which shares the sign-in folder through the inherited
    // environment. Waiting for it to end makes sure the sign-out is complete before the clock is
    // read.
    auto other = Program::start(signout);
    ASSERT_FALSE(other.is_error());
    auto status = other.value()->wait_for_exit();
    ASSERT_TRUE(!status.is_error() && status.value() == 0) << other.value()->standard_error();
    auto signed_out_at = std::chrono::steady_clock::now();
    auto reloaded = next_load("main", load->id);
    ASSERT_TRUE(reloaded) << program->standard_error();
    // The watcher checks every 1500 ms, so the limit allows two periods for noticing the sign-out
    // and loading the page.
    EXPECT_LT(std::chrono::steady_clock::now() - signed_out_at, std::chrono::milliseconds(3000));
    // A sign-out from elsewhere returns to the address this process was started with, while
    // forget-here below goes to the built-in one.
    EXPECT_EQ(reloaded->href, argument);
    EXPECT_EQ(reloaded->cookie, "");
    EXPECT_EQ(count_of(program->standard_error(), kWatchLine), 1);

    // Forget-here in this process is its own sign-out: the watch leaves it.
    Outcome here = forget_here("main");
    ASSERT_TRUE(here.ok) << here;
    auto after_here = next_load("main", reloaded->id);
    ASSERT_TRUE(after_here);
    EXPECT_EQ(after_here->href, builtin_start_address());
    // The wait is longer than two watcher periods (2 × 1500 = 3000 ms), so a check that wrongly
    // acted on this process's own sign-out would be seen.
    EXPECT_FALSE(next_load("main", after_here->id, std::chrono::milliseconds(3200)));
    EXPECT_EQ(count_of(program->standard_error(), kWatchLine), 1);

    // Plain forget in this process is acted on as if it came from elsewhere.
    Outcome forgot = invoke("main", "corvane_signin_forget");
    ASSERT_TRUE(forgot.ok) << forgot;
    auto after_forget = next_load("main", after_here->id, std::chrono::milliseconds(3000));
    ASSERT_TRUE(after_forget);
    EXPECT_EQ(after_forget->href, argument);
    // One line for the other process's sign-out and one for this forget; the forget-here in
    // between must not add any.
    EXPECT_EQ(count_of(program->standard_error(), kWatchLine), 1 + 1);

    // The watcher ends within one period of the main window closing; a
    // further window keeps the process running meanwhile.
    ASSERT_TRUE(
        invoke("main", "corvane_open_window",
               {{"url", "https://app.corvane.test/app/analytics?drv=other"}, {"label", "private-keep"}})
            .ok);
    ASSERT_TRUE(next_load("other"));
    EXPECT_TRUE(has_thread_named(program->pid(), "signin-watcher"));
    // Sent without waiting for an outcome, since the page closes along with its window and may not
    // get to report.
    start("main", "await invoke('corvane_window_ctl', {op: 'close'}); return 1;");
    // Allows more than the one period the watcher may need, as it can be in the middle of a wait
    // when the window closes.
    EXPECT_TRUE(poll_until([&] { return !has_thread_named(program->pid(), "signin-watcher"); },
                           std::chrono::milliseconds(4000)));
    EXPECT_TRUE(program->running());
}

TEST_F(SignoutWatch, GainingFocusActsAtOnce) {
    Program* program = launch();
    ASSERT_NE(program, nullptr);
    auto load = next_load("main");
    ASSERT_TRUE(load) << program->standard_error();
    // A further window takes the focus; bringing the main window to the front
    // gives it back, and that check acts well before the next watcher period.
    ASSERT_TRUE(
        invoke("main", "corvane_open_window",
               {{"url", "https://app.corvane.test/app/analytics?drv=other"}, {"label", "private-focus"}})
            .ok);
    ASSERT_TRUE(next_load("other"));
    // A program that relied on the watcher alone would pass one trial with a chance of 600/1500,
    // or 0.4; passing three in a row falls to about 0.06.
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        // The main window must have lost the focus first, or bringing it to the front would not
        // count as gaining it.
        ASSERT_TRUE(run("main", "return await until(() => !document.hasFocus());").ok);
        // Writes the marker directly, without a second process, so the time from here to the
        // reload is short enough to measure.
        ASSERT_TRUE(keyloft::write_signed_out_at(dir_).has_value());
        auto written = std::chrono::steady_clock::now();
        // Not waited for, because the reload may replace the page before the script can report.
        start("main", "await invoke('corvane_window_ctl', {op: 'front'}); return 1;");
        auto reloaded = next_load("main", loads_["main"], std::chrono::milliseconds(3000));
        ASSERT_TRUE(reloaded);
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written);
        // A watcher check by chance falls this early in 600 of its 1500 ms.
        EXPECT_LT(took.count(), 600);
        // Gives the focus back to the other window, so the next trial starts from the same state.
        ASSERT_TRUE(invoke("other", "corvane_window_ctl", {{"op", "front"}}).ok);
    }
}

TEST_F(SignoutWatch, SwitchedOffAtStartNoWatchExists) {
    Program* program = launch({}, {{"CORVANE_SHARED_SIGNIN", "0"}});
    ASSERT_NE(program, nullptr);
    auto load = next_load("main");
    ASSERT_TRUE(load) << program->standard_error();
    EXPECT_FALSE(has_thread_named(program->pid(), "signin-watcher"));
    // The marker alone would make a running watch load the page anew, so its absence is tested by
    // effect and not just by the thread's name.
    ASSERT_TRUE(keyloft::write_signed_out_at(dir_).has_value());
    EXPECT_FALSE(next_load("main", load->id, std::chrono::milliseconds(3200)));
}

}  // namespace
}  // namespace corvane::e2e
