// The application context as built from the program's constants: the
// configuration, the package information, the window icon and the permission
// tables, checked against an independently written listing.
#include "context/app_context.h"
#include "context/asset_table.h"

#include <corvane/deployment.h>
#include <framework/acl.h>
#include <framework/url.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using corvane::context::build_app_context;
using corvane::context::kAppManifestKey;
using corvane::context::make_asset_table;

const framework::Context& context() {
    static const framework::Context built = build_app_context(make_asset_table());
    return built;
}

const framework::acl::ManifestMap& manifests() {
    return context().permissions.manifests;
}
const framework::acl::CommandAccessTable& access() {
    return context().permissions.access;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> permission_ids(const framework::acl::Manifest& m) {
    std::vector<std::string> ids;
    for (const auto& [id, _] : m.permissions)
        ids.push_back(id);
    return ids;
}

std::size_t index_of(const std::vector<std::string>& list, const std::string& item) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == item)
            return i;
    ADD_FAILURE() << item << " is missing";
    return list.size();
}

// ---- Configuration and package information ----

TEST(AppContextConfig, HoldsTheProgramsSettingsAndTheDefaultsItReliesOn) {
    const framework::Config& c = context().config;
    EXPECT_EQ(c.product_name, "Corvane-analytics");
    EXPECT_EQ(c.version, "1.0.2");
    EXPECT_EQ(c.identifier, "io.corvane.desktop.analytics");
    EXPECT_EQ(c.frontend_dist, "../dist-stub");
    EXPECT_TRUE(c.global_api);
    EXPECT_FALSE(c.publisher.has_value());
    EXPECT_TRUE(c.windows.empty());
    EXPECT_FALSE(c.csp.has_value());
    EXPECT_FALSE(c.freeze_prototype);
    EXPECT_FALSE(c.asset_protocol);
    EXPECT_FALSE(c.ipc_isolation);
    EXPECT_TRUE(c.plugins.empty());
}

TEST(AppContextConfig, ListsTheFiveBundleIconsInOrderAndEachExists) {
    const std::vector<std::string> expected_names = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png",
                                                     "icon.ico"};
    const auto& icons = context().config.bundle_icons;
    ASSERT_EQ(icons.size(), expected_names.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
        EXPECT_TRUE(icons[i].ends_with("/" + expected_names[i])) << icons[i];
        // The paths are relative to config/, as the build reads them.
        EXPECT_FALSE(read_file(std::string(CORVANE_SOURCE_DIR) + "/config/" + icons[i]).empty()) << icons[i];
    }
}

TEST(AppContextPackage, NameVersionAuthorsDescriptionAndBuildName) {
    const framework::PackageInfo& p = context().package;
    EXPECT_EQ(p.name, "Corvane-analytics");
    EXPECT_EQ(p.name, context().config.product_name);
    EXPECT_EQ(p.version.major, 1u);
    EXPECT_EQ(p.version.minor, 0u);
    EXPECT_EQ(p.version.patch, 2u);
    EXPECT_EQ(p.version.pre_release, "");
    EXPECT_EQ(p.version.build_metadata, "");
    EXPECT_EQ(p.authors, "Corvane");
    EXPECT_EQ(p.description, "Corvane desktop standalone \xE2\x80\x94 analytics");
    EXPECT_EQ(p.crate_name, "corvane_analytics");
}

// The 16 x 16 image of icon.ico, read here without the build's generator.
std::vector<std::uint8_t> icon_ico_16x16_rgba() {
    std::vector<std::uint8_t> ico =
        read_file(std::string(CORVANE_SOURCE_DIR) + "/panels/analytics/desktop-icons/icon.ico");
    auto u16 = [&](std::size_t at) { return std::uint32_t(ico.at(at) | ico.at(at + 1) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < u16(4); ++i) {
        std::size_t entry = 6 + 16 * i;
        if (ico.at(entry) != 16 || ico.at(entry + 1) != 16)
            continue;
        std::size_t image = u32(entry + 12);
        std::size_t pixels = image + u32(image);  // past the BITMAPINFOHEADER
        for (int row = 15; row >= 0; --row)       // stored bottom-up
            for (int col = 0; col < 16; ++col) {
                std::size_t p = pixels + (std::size_t(row) * 16 + col) * 4;
                rgba.insert(rgba.end(), {ico.at(p + 2), ico.at(p + 1), ico.at(p), ico.at(p + 3)});
            }
    }
    return rgba;
}

TEST(AppContextIcon, IsTheSixteenPixelImageOfTheProgramIconAndIsNotCopied) {
    ASSERT_TRUE(context().default_window_icon.has_value());
    const framework::Icon& icon = *context().default_window_icon;
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    ASSERT_EQ(icon.rgba.size(), 1024u);
    EXPECT_EQ(icon.rgba[0], 0);
    EXPECT_EQ(icon.rgba[1], 0);
    EXPECT_EQ(icon.rgba[2], 0);
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), icon_ico_16x16_rgba());
    // The picture is not blank: the centre is opaque.
    EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 255);

    framework::Context second = build_app_context(make_asset_table());
    EXPECT_EQ(second.default_window_icon->rgba.data(), icon.rgba.data());
}

TEST(AppContext, TakesTheAssetTableAndCarriesThePageApiScript) {
    auto assets = make_asset_table();
    const framework::AssetTable* handed = assets.get();
    framework::Context built = build_app_context(std::move(assets));
    EXPECT_EQ(built.assets.get(), handed);
    ASSERT_EQ(built.page_api_scripts.size(), 1u);
    EXPECT_EQ(built.page_api_scripts[0].data(), framework::page_api_script().data());
    EXPECT_EQ(built.page_api_scripts[0].size(), framework::page_api_script().size());
}

// ---- Manifest map ----

TEST(ManifestMap, HasElevenEntriesWithTheApplicationCatalogueFirst) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : manifests())
        keys.push_back(key);
    const std::vector<std::string> expected = {std::string(kAppManifestKey),
                                               "core",
                                               "core:app",
                                               "core:event",
                                               "core:image",
                                               "core:menu",
                                               "core:path",
                                               "core:resources",
                                               "core:tray",
                                               "core:webview",
                                               "core:window"};
    EXPECT_EQ(keys, expected);
}

TEST(ManifestMap, ApplicationCatalogueHasAnAllowAndADenyPerCommand) {
    const framework::acl::Manifest& app = manifests().at(std::string(kAppManifestKey));
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_TRUE(app.permission_sets.empty());
    EXPECT_FALSE(app.permissions.contains("default"));
    ASSERT_EQ(app.permissions.size(), 40u);

    std::vector<std::string> ids = permission_ids(app);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(ids[i].starts_with(i < 20 ? "allow-" : "deny-")) << ids[i];
    for (const auto& [id, permission] : app.permissions) {
        EXPECT_EQ(permission.identifier, id);
        const bool allows = id.starts_with("allow-");
        const auto& named = allows ? permission.allow : permission.deny;
        EXPECT_TRUE((allows ? permission.deny : permission.allow).empty()) << id;
        ASSERT_EQ(named.size(), 1u) << id;
        std::string derived = named[0];
        std::replace(derived.begin(), derived.end(), '_', '-');
        EXPECT_EQ(id, (allows ? "allow-" : "deny-") + derived);
        EXPECT_FALSE(named[0].starts_with("plugin:")) << id;
    }
    EXPECT_LT(index_of(ids, "allow-corvane-signin-forget"),
              index_of(ids, "allow-corvane-signin-forget-here"));
    EXPECT_LT(index_of(ids, "allow-corvane-open-app-window"), index_of(ids, "allow-corvane-open-window"));
    EXPECT_EQ(app.permissions.at("allow-corvane-signin-forget").allow,
              std::vector<std::string>{"corvane_signin_forget"});
    EXPECT_EQ(app.permissions.at("deny-corvane-signin-forget-here").deny,
              std::vector<std::string>{"corvane_signin_forget_here"});
}

TEST(ManifestMap, CoreManifestSizes) {
    struct Expected {
        const char* key;
        std::size_t permissions;
        std::size_t default_members;
    };
    const Expected table[] = {
        {"core", 0, 9},          {"core:app", 30, 8},      {"core:event", 8, 4},     {"core:image", 10, 5},
        {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1}, {"core:tray", 24, 12},
        {"core:webview", 36, 4}, {"core:window", 156, 28},
    };
    std::size_t total = 0;
    for (const Expected& e : table) {
        SCOPED_TRACE(e.key);
        const framework::acl::Manifest& m = manifests().at(e.key);
        EXPECT_EQ(m.permissions.size(), e.permissions);
        ASSERT_TRUE(m.default_set.has_value());
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->permissions.size(), e.default_members);
        EXPECT_TRUE(m.permission_sets.empty());
        total += m.permissions.size();
    }
    EXPECT_EQ(total, 326u);
}

TEST(ManifestMap, EveryCorePermissionNamesOneCommandOfItsOwnKind) {
    for (const auto& [key, m] : manifests()) {
        if (key == kAppManifestKey)
            continue;
        std::vector<std::string> ids = permission_ids(m);
        const std::size_t half = ids.size() / 2;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(key + " " + ids[i]);
            const framework::acl::Permission& p = m.permissions.at(ids[i]);
            const bool allows = i < half;
            EXPECT_TRUE(ids[i].starts_with(allows ? "allow-" : "deny-"));
            ASSERT_EQ((allows ? p.allow : p.deny).size(), 1u);
            EXPECT_TRUE((allows ? p.deny : p.allow).empty());
            // The deny group mirrors the allow group, command by command.
            if (allows) {
                EXPECT_EQ(m.permissions.at(ids[i + half]).deny, p.allow);
            }
        }
    }
}

TEST(ManifestMap, CoreDefaultSetGathersTheNineAreaSets) {
    const framework::acl::Manifest& core = manifests().at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_FALSE(core.permissions.contains("allow-version"));
    const std::vector<std::string> expected = {
        "core:path:default",      "core:event:default", "core:window:default",
        "core:webview:default",   "core:app:default",   "core:image:default",
        "core:resources:default", "core:menu:default",  "core:tray:default"};
    EXPECT_EQ(core.default_set->permissions, expected);

    const framework::acl::Manifest& resources = manifests().at("core:resources");
    EXPECT_EQ(permission_ids(resources), (std::vector<std::string>{"allow-close", "deny-close"}));
    EXPECT_EQ(resources.default_set->permissions, std::vector<std::string>{"allow-close"});
}

TEST(ManifestMap, PrefixesSortFirstAndDefaultSetsKeepTheirOwnOrder) {
    struct Order {
        const char* manifest;
        const char* earlier;
        const char* later;
    };
    const Order orders[] = {
        {"core:event", "allow-emit", "allow-emit-to"},
        {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
        {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
        {"core:window", "allow-set-size", "allow-set-size-constraints"},
        {"core:app", "allow-supports-multiple-windows", "allow-toolkit-version"},
        {"core:app", "allow-toolkit-version", "allow-version"},
        {"core:window", "allow-unminimize", "deny-activity-name"},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(std::string(o.manifest) + ": " + o.earlier + " < " + o.later);
        std::vector<std::string> ids = permission_ids(manifests().at(o.manifest));
        EXPECT_LT(index_of(ids, o.earlier), index_of(ids, o.later));
    }

    const auto& menu = manifests().at("core:menu").default_set->permissions;
    EXPECT_EQ(std::vector<std::string>(menu.begin(), menu.begin() + 3),
              (std::vector<std::string>{"allow-new", "allow-append", "allow-prepend"}));
    const auto& app = manifests().at("core:app").default_set->permissions;
    EXPECT_EQ(app.at(2), "allow-toolkit-version");
    EXPECT_TRUE(manifests().at("core:app").permissions.contains("deny-toolkit-version"));

    // These sets hold every allow- permission of their manifest, in an order of their own.
    for (const char* key : {"core:menu", "core:tray", "core:path", "core:event", "core:image"}) {
        SCOPED_TRACE(key);
        const framework::acl::Manifest& m = manifests().at(key);
        std::vector<std::string> allows = permission_ids(m);
        allows.resize(allows.size() / 2);
        const auto& members = m.default_set->permissions;
        EXPECT_NE(members, allows);
        EXPECT_EQ(std::set<std::string>(members.begin(), members.end()),
                  std::set<std::string>(allows.begin(), allows.end()));
    }
}

// ---- Command access table ----

// Resolves core:default and the application's allow- permissions through the
// manifests carried in the context, independently of the build's generator.
std::set<std::string> resolve_through_manifests() {
    std::set<std::string> keys;
    const framework::acl::Manifest& app = manifests().at(std::string(kAppManifestKey));
    for (const auto& [id, p] : app.permissions)
        keys.insert(p.allow.begin(), p.allow.end());
    for (const std::string& area_set : manifests().at("core").default_set->permissions) {
        const std::string area_key = area_set.substr(0, area_set.rfind(':'));
        const framework::acl::Manifest& area = manifests().at(area_key);
        for (const std::string& member : area.default_set->permissions) {
            const framework::acl::Permission& p = area.permissions.at(member);
            EXPECT_TRUE(p.deny.empty()) << member;
            for (const std::string& command : p.allow)
                keys.insert("plugin:" + area_key.substr(5) + "|" + command);
        }
    }
    return keys;
}

struct ExpectedTable {
    std::vector<std::string> contexts;
    std::vector<std::string> windows;
    std::vector<std::string> rows;
};

std::string substitute(std::string text) {
    const std::pair<std::string, std::string_view> settings[] = {
        {"${CORVANE_PLATFORM_ORIGIN}", corvane::deployment::kPlatformOrigin},
        {"${CORVANE_SECOND_SERVICE_ORIGIN}", corvane::deployment::kSecondServiceOrigin},
        {"${CORVANE_MAKER_DOMAIN}", corvane::deployment::kMakerDomain},
    };
    for (const auto& [name, value] : settings)
        if (auto at = text.find(name); at != std::string::npos)
            text.replace(at, name.size(), value);
    return text;
}

ExpectedTable read_expected_table() {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/context/expected_access_table.txt");
    EXPECT_TRUE(in);
    ExpectedTable table;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, word;
        words >> kind;
        if (kind == "context" && words >> word)
            table.contexts.push_back(substitute(word));
        else if (kind == "windows")
            while (words >> word)
                table.windows.push_back(word);
        else if (kind == "row" && words >> word)
            table.rows.push_back(word);
    }
    return table;
}

TEST(CommandAccessTable, MatchesTheWrittenOutListing) {
    const ExpectedTable expected = read_expected_table();
    ASSERT_EQ(expected.rows.size(), 112u);
    ASSERT_EQ(expected.contexts.size(), 4u);

    std::vector<std::string> keys;
    for (const auto& [key, contexts] : access().allowed) {
        keys.push_back(key);
        SCOPED_TRACE(key);
        ASSERT_EQ(contexts.size(), expected.contexts.size());
        for (std::size_t i = 0; i < contexts.size(); ++i) {
            const framework::acl::ExecutionContext& c = contexts[i];
            EXPECT_EQ(c.remote ? c.remote->text() : std::string("local"), expected.contexts[i]);
            std::vector<std::string> windows;
            for (const auto& g : c.windows)
                windows.push_back(g.text());
            EXPECT_EQ(windows, expected.windows);
            EXPECT_TRUE(c.webviews.empty());
            EXPECT_FALSE(c.scope.has_value());
        }
    }
    EXPECT_EQ(keys, expected.rows);
    EXPECT_TRUE(access().denied.empty());
    EXPECT_TRUE(access().command_scopes.empty());
    EXPECT_TRUE(access().global_scopes.empty());
    EXPECT_TRUE(access().has_app_manifest);
}

TEST(CommandAccessTable, RowsAreWhatCoreDefaultAndTheCatalogueReach) {
    std::set<std::string> keys;
    for (const auto& [key, _] : access().allowed)
        keys.insert(key);
    EXPECT_EQ(keys, resolve_through_manifests());
    std::size_t framework_rows = 0;
    for (const std::string& key : keys)
        framework_rows += key.starts_with("plugin:");
    EXPECT_EQ(framework_rows, 92u);
}

TEST(CommandAccessTable, LeavesOutWhatCoreDefaultDoesNotReach) {
    for (const char* key :
         {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|close",
          "plugin:window|destroy", "plugin:window|hide", "plugin:window|show", "plugin:window|maximize",
          "plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|start_dragging",
          "plugin:window|create", "plugin:webview|clear_all_browsing_data",
          "plugin:webview|create_webview_window", "plugin:webview|webview_close", "plugin:app|app_hide",
          "plugin:app|app_show", "plugin:app|default_window_icon", "plugin:app|fetch_data_store_identifiers",
          "plugin:app|remove_data_store", "plugin:app|set_app_theme", "plugin:app|set_dock_visibility",
          // Names as a page might mistype them: the lookup is exact.
          "set_size", "plugin:window|Title", "Corvane_app_ready", "plugin:resources|close "})
        EXPECT_FALSE(access().allowed.contains(key)) << key;
    for (const char* key :
         {"plugin:window|internal_toggle_maximize", "plugin:webview|internal_toggle_devtools",
          "plugin:resources|close", "plugin:image|new", "plugin:menu|new", "plugin:tray|new",
          "plugin:app|toolkit_version", "kestrin_devtools", "corvane_window_ctl"})
        EXPECT_TRUE(access().allowed.contains(key)) << key;
}

// A few admissions on the real table, through the framework's own check, to
// show that the compiled patterns mean what the table says. A missing address
// stands for a document of the local asset scheme.

TEST(CommandAccessTable, AdmitsOnlyTheProgramsWindowsAndTheMakersOrigins) {
    const std::string platform(corvane::deployment::kPlatformOrigin);
    const std::string second(corvane::deployment::kSecondServiceOrigin);
    const std::string domain(corvane::deployment::kMakerDomain);
    const std::string host(corvane::deployment::kPlatformHost);
    const std::string any_page = platform + "/app/analytics?standalone=1#top";
    struct Case {
        std::string command, window;
        std::optional<std::string> address;
        bool admitted;
    };
    const Case cases[] = {
        {"corvane_signin_state", "main", any_page, true},
        {"plugin:window|title", "main", platform, true},
        {"tts_speak", "main", second + "/x", true},
        {"kestrin_devtools", "main", "https://a.b." + domain + "/", true},
        {"corvane_app_ready", "corvane-battle-", any_page, true},
        {"corvane_app_ready", "corvane-battle-7", any_page, true},
        {"corvane_app_ready", "private-", any_page, true},
        {"corvane_signin_state", "private-window", any_page, true},
        {"plugin:event|listen", "main", std::nullopt, true},
        {"corvane_app_ready", "corvane-game", any_page, false},
        {"plugin:window|title", "corvane-game", any_page, false},
        {"corvane_app_ready", "corvane-battle", any_page, false},
        {"corvane_app_ready", "Main", any_page, false},
        {"corvane_app_ready", "Private-x", any_page, false},
        {"corvane_app_ready", "main", "https://" + domain + "/", false},
        {"corvane_app_ready", "main", "http://" + host + "/", false},
        {"corvane_app_ready", "main", "https://example.org/", false},
        {"plugin:window|set_size", "main", any_page, false},
        {"plugin:webview|clear_all_browsing_data", "main", any_page, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " in " + c.window + " from " + c.address.value_or("(local)"));
        std::optional<framework::Url> url;
        if (c.address)
            url = MUST(framework::parse_url(*c.address));
        framework::acl::Caller caller{c.window, c.window, !c.address.has_value(), url ? &*url : nullptr};
        auto result = framework::acl::check(access(), c.command, caller);
        EXPECT_EQ(!result.is_error(), c.admitted);
        if (result.is_error()) {
            EXPECT_EQ(result.error().text(), "Command " + c.command + " not allowed by ACL");
        }
    }
}

}  // namespace
