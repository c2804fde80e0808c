// The admission check on a hand-built table with the real three origin
// patterns and window globs of the application's table.
#include <framework/acl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace acl = framework::acl;

namespace {

acl::ExecutionContext context(std::optional<std::string> remote) {
    acl::ExecutionContext result;
    if (remote)
        result.remote = MUST(acl::UrlPattern::compile(*remote));
    for (auto* window : {"main", "corvane-battle-*", "private-*"})
        result.windows.push_back(MUST(acl::Glob::compile(window)));
    return result;
}

acl::CommandAccessTable make_table() {
    acl::CommandAccessTable table;
    table.has_app_manifest = true;
    for (auto* command : {"corvane_signin_state", "kestrin_devtools", "plugin:window|title", "tts_speak"}) {
        auto& row = table.allowed[command];
        row.push_back(context(std::nullopt));
        row.push_back(context("https://app.corvane.test"));
        row.push_back(context("https://play.corvane.test"));
        row.push_back(context("https://*.corvane.test"));
    }
    // A denied entry refuses even where the allowed table would admit.
    table.allowed["corvane_denied"].push_back(context("https://app.corvane.test"));
    table.denied["corvane_denied"].push_back(context("https://app.corvane.test"));
    return table;
}

struct Case {
    const char* name;
    const char* command;
    const char* window;
    const char* document;  // null: an opaque origin; "local": the local asset scheme
    bool admitted;
};

const Case kCases[] = {
    {"platform page in main", "corvane_signin_state", "main",
     "https://app.corvane.test/app/analytics?standalone=1#x", true},
    {"platform root in main", "plugin:window|title", "main", "https://app.corvane.test", true},
    {"framework command from platform", "plugin:window|title", "main", "https://app.corvane.test/any/path",
     true},
    {"unserved but granted command", "kestrin_devtools", "main", "https://app.corvane.test/", true},
    {"second service", "tts_speak", "main", "https://play.corvane.test/game?id=3", true},
    {"deep sub-domain", "tts_speak", "main", "https://deep.sub.corvane.test/", true},
    {"other sub-domain", "tts_speak", "main", "https://x.corvane.test/", true},
    {"bare maker domain", "tts_speak", "main", "https://corvane.test/", false},
    {"http on the platform host", "tts_speak", "main", "http://app.corvane.test/", false},
    {"platform host on another port", "tts_speak", "main", "https://app.corvane.test:8443/", false},
    {"foreign host", "tts_speak", "main", "https://other.example.test/", false},
    {"maker domain as a label of a foreign host", "tts_speak", "main", "https://corvane.test.example.test/",
     false},
    {"opaque origin", "tts_speak", "main", nullptr, false},
    {"local asset page", "corvane_signin_state", "main", "local", true},
    {"local asset page in an unknown window", "corvane_signin_state", "corvane-game", "local", false},
    {"battle prefix alone", "corvane_signin_state", "corvane-battle-", "https://app.corvane.test/", true},
    {"battle window", "corvane_signin_state", "corvane-battle-x", "https://app.corvane.test/", true},
    {"battle without the dash", "corvane_signin_state", "corvane-battle", "https://app.corvane.test/", false},
    {"label differs in case", "corvane_signin_state", "Main", "https://app.corvane.test/", false},
    {"private prefix alone", "corvane_signin_state", "private-", "https://app.corvane.test/", true},
    {"private window", "corvane_signin_state", "private-x", "https://app.corvane.test/", true},
    {"default label of further windows", "corvane_signin_state", "corvane-game", "https://app.corvane.test/",
     false},
    {"framework command in corvane-game", "plugin:window|title", "corvane-game", "https://app.corvane.test/",
     false},
    {"command in no row", "plugin:window|set_size", "main", "https://app.corvane.test/", false},
    {"command name differs in case", "Corvane_signin_state", "main", "https://app.corvane.test/", false},
    {"command name with a trailing space", "corvane_signin_state ", "main", "https://app.corvane.test/",
     false},
    {"empty command name", "", "main", "https://app.corvane.test/", false},
    {"denied entry", "corvane_denied", "main", "https://app.corvane.test/", false},
    {"channel fetch in no row", "plugin:__channel__|fetch", "corvane-game", "https://other.example.test/",
     true},
    {"channel fetch from an opaque origin", "plugin:__channel__|fetch", "nowhere", nullptr, true},
};

}  // namespace

TEST(Check, AdmitsExactlyTheTablesCallers) {
    const auto table = make_table();
    for (const auto& c : kCases) {
        std::optional<framework::Url> document;
        acl::Caller caller{.window_label = c.window, .webview_label = c.window};
        if (c.document && std::string_view(c.document) == "local") {
            caller.is_local = true;
        } else if (c.document) {
            auto parsed = framework::parse_url(c.document);
            ASSERT_FALSE(parsed.is_error()) << c.document;
            document = parsed.release_value();
            caller.document = &*document;
        }
        auto result = acl::check(table, c.command, caller);
        EXPECT_EQ(!result.is_error(), c.admitted) << c.name;
        if (result.is_error()) {
            EXPECT_EQ(result.error().text(), "Command " + std::string(c.command) + " not allowed by ACL")
                << c.name;
        }
    }
}

// Only the webview or the window label has to match; the table's rows have
// window globs only, so a webview label alone never admits.
TEST(Check, EitherLabelOfAContextAdmits) {
    auto table = make_table();
    auto url = MUST(framework::parse_url("https://app.corvane.test/"));
    acl::Caller caller{.window_label = "main", .webview_label = "corvane-game", .document = &url};
    EXPECT_FALSE(acl::check(table, "tts_speak", caller).is_error());
    caller = {.window_label = "corvane-game", .webview_label = "main", .document = &url};
    EXPECT_TRUE(acl::check(table, "tts_speak", caller).is_error());

    auto& row = table.allowed["tts_speak"];
    row[1].webviews.push_back(MUST(acl::Glob::compile("main")));
    EXPECT_FALSE(acl::check(table, "tts_speak", caller).is_error());
}

// A local caller never matches a remote context, even with a document that
// would, and a remote caller never matches the local context.
TEST(Check, LocalAndRemoteContextsMatchOnlyTheirKindOfCaller) {
    acl::CommandAccessTable table;
    table.allowed["remote_only"].push_back(context("https://app.corvane.test"));
    table.allowed["local_only"].push_back(context(std::nullopt));
    auto url = MUST(framework::parse_url("https://app.corvane.test/"));
    acl::Caller local{.window_label = "main", .webview_label = "main", .is_local = true, .document = &url};
    acl::Caller remote{.window_label = "main", .webview_label = "main", .document = &url};
    EXPECT_TRUE(acl::check(table, "remote_only", local).is_error());
    EXPECT_FALSE(acl::check(table, "remote_only", remote).is_error());
    EXPECT_FALSE(acl::check(table, "local_only", local).is_error());
    EXPECT_TRUE(acl::check(table, "local_only", remote).is_error());
}

// The rows keep their name order, and the lookup beside them finds every row
// and nothing else, however the table was filled, copied or moved.
TEST(ContextTable, FindsExactlyItsRowsAfterGrowingCopyingAndMoving) {
    acl::ContextTable table;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("plugin:area" + std::to_string(i % 7) + "|command_" + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 2)
            table[names[i]].push_back(context(std::nullopt));
        else
            table.emplace_hint(table.end(), names[i], {context(std::nullopt)});
    }
    table.emplace_hint(table.end(), names[0], {});  // a name already there: no second row
    table[names[1]];

    acl::ContextTable copy = table;
    copy["plugin:only|in_the_copy"];
    acl::ContextTable moved = std::move(copy);
    for (const acl::ContextTable* t : {&table, &moved}) {
        EXPECT_EQ(t->size(), t == &table ? names.size() : names.size() + 1);
        for (const auto& name : names) {
            auto row = t->find(name);
            ASSERT_NE(row, t->end()) << name;
            EXPECT_EQ(row->first, name);
            EXPECT_EQ(row->second.size(), 1u) << name;
        }
        for (const char* other : {"", "plugin:area0|command_", "plugin:area0|command_0 ",
                                  "Plugin:area0|command_0", "plugin:area0|command_00"})
            EXPECT_FALSE(t->contains(other)) << other;
        EXPECT_TRUE(std::is_sorted(t->begin(), t->end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
    }
    EXPECT_FALSE(table.contains("plugin:only|in_the_copy"));
    EXPECT_TRUE(moved.contains("plugin:only|in_the_copy"));
}

// The remembered check gives the plain check's answers, first time and every
// time after, also once the memory of callers has overflowed.
TEST(Admission, AnswersAsTheCheckDoesAndKeepsDoingSo) {
    const auto table = make_table();
    acl::Admission admission(table, "app");
    auto verify = [&](const char* round) {
        for (const auto& c : kCases) {
            std::string origin = !c.document                               ? "null"
                                 : std::string_view(c.document) == "local" ? "app://localhost"
                                                                           : c.document;
            auto result = admission.check(c.command, c.window, c.window, origin);
            EXPECT_EQ(!result.is_error(), c.admitted) << c.name << " " << round;
            if (result.is_error()) {
                EXPECT_EQ(result.error().text(), "Command " + std::string(c.command) + " not allowed by ACL")
                    << c.name;
            }
        }
    };
    verify("first");
    verify("remembered");
    for (int i = 0; i < 600; ++i)
        (void)admission.check("tts_speak", "main", "main", "https://h" + std::to_string(i) + ".corvane.test");
    verify("after overflow");
    // Either label admits, as in the plain check.
    EXPECT_FALSE(admission.check("tts_speak", "main", "corvane-game", "https://app.corvane.test").is_error());
    EXPECT_TRUE(admission.check("tts_speak", "corvane-game", "main", "https://app.corvane.test").is_error());
    // An origin text that is no address is an opaque caller.
    EXPECT_TRUE(admission.check("tts_speak", "main", "main", "not an origin").is_error());
}

// A caller is admitted to something exactly when one of the cases admits it.
TEST(Admission, AdmitsAnyWhenSomeCommandIsAdmitted) {
    const auto table = make_table();
    acl::Admission admission(table, "app");
    EXPECT_TRUE(admission.admits_any("main", "main", "https://app.corvane.test"));
    EXPECT_TRUE(admission.admits_any("main", "main", "app://localhost"));
    EXPECT_FALSE(admission.admits_any("main", "main", "https://other.example.test"));
    EXPECT_FALSE(admission.admits_any("main", "main", "null"));
    EXPECT_FALSE(admission.admits_any("main", "main", "not an origin"));
    EXPECT_FALSE(admission.admits_any("unknown-window", "unknown-window", "https://app.corvane.test"));
}
