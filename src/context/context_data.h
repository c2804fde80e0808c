// The build-time data of the application context. The build resolves config/
// into these constants (generate_context.py); at run time they are only
// copied into the context, never parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::context::data {

struct ConfigData {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view frontend_dist;
    std::span<const std::string_view> bundle_icons;
    bool global_api;
    bool freeze_prototype;
    bool asset_protocol;
    bool ipc_isolation;
};

struct PackageData {
    std::string_view authors;
    std::string_view description;
    std::string_view build_name;
};

// Every permission of these manifests names exactly one command, which it
// either allows or denies.
struct PermissionData {
    std::string_view identifier;
    std::string_view command;
    bool allows;
};

struct ManifestData {
    std::string_view key;
    bool has_default_set;
    std::span<const std::string_view> default_set;  // member references, in their given order
    std::span<const PermissionData> permissions;    // in byte-wise order of identifier
};

// The one capability, already resolved against the manifests.
struct AccessData {
    bool local;
    std::span<const std::string_view> remote_urls;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
    std::span<const std::string_view> allowed;  // command keys, byte-wise order
    std::span<const std::string_view> denied;
};

struct AssetData {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
    std::size_t expanded_size;
};

extern const ConfigData kConfig;
extern const PackageData kPackage;
extern const std::span<const ManifestData> kManifests;  // in map order
extern const AccessData kAccess;
extern const std::span<const AssetData> kAssets;

// The 16 x 16 image of the program's icon, RGBA rows from top to bottom.
inline constexpr std::uint32_t kWindowIconSize = 16;
extern const std::span<const std::uint8_t, kWindowIconSize * kWindowIconSize * 4> kWindowIconRgba;

}  // namespace corvane::context::data
