// The application context: everything fixed at build time that the framework
// needs to build an application. Built once, handed to the builder whole, and
// read-only from then on.
#pragma once

#include <framework/acl.h>
#include <framework/assets.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;     // empty when there is none
    std::string build_metadata;  // empty when there is none

    static base::ErrorOr<SemanticVersion> parse(std::string_view text);
};

struct WindowConfig {
    std::string label;
};

struct Config {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::string frontend_dist;              // a path relative to the configuration folder
    std::vector<std::string> bundle_icons;  // paths, in the configured order
    std::optional<std::string> publisher;   // the bundle publisher; none when not set
    std::vector<WindowConfig> windows;      // windows the framework opens by itself
    std::optional<std::string> csp;
    bool global_api = false;  // put the page API script into every page
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool ipc_isolation = false;
    std::map<std::string, std::string> plugins;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the build name
};

struct Icon {
    std::span<const std::uint8_t> rgba;  // constant data of the program, not copied
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PermissionTables {
    acl::ManifestMap manifests;
    acl::CommandAccessTable access;
};

struct Context {
    Config config;
    PackageInfo package;
    std::optional<Icon> default_window_icon;
    PermissionTables permissions;
    std::unique_ptr<AssetTable> assets;
    std::vector<std::string_view> page_api_scripts;  // constant texts of the program
};

// The framework's own page API script, which defines window.__SHELL_API__.
std::string_view page_api_script();

}  // namespace framework
