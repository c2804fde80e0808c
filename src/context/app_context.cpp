#include "context/app_context.h"

#include "context/context_data.h"

#include <utility>

namespace corvane::context {
namespace {

std::vector<std::string> copy_texts(std::span<const std::string_view> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (std::string_view t : texts)
        out.emplace_back(t);
    return out;
}

framework::Config make_config() {
    const data::ConfigData& c = data::kConfig;
    framework::Config config;
    config.product_name = std::string(c.product_name);
    config.version = std::string(c.version);
    config.identifier = std::string(c.identifier);
    config.frontend_dist = std::string(c.frontend_dist);
    config.bundle_icons = copy_texts(c.bundle_icons);
    config.global_api = c.global_api;
    config.freeze_prototype = c.freeze_prototype;
    config.asset_protocol = c.asset_protocol;
    config.ipc_isolation = c.ipc_isolation;
    // No publisher, no windows, no content security policy, no plugin settings.
    return config;
}

framework::acl::Manifest make_manifest(const data::ManifestData& m) {
    framework::acl::Manifest manifest;
    if (m.has_default_set)
        manifest.default_set = framework::acl::PermissionSet{"default", {}, copy_texts(m.default_set)};
    for (const data::PermissionData& p : m.permissions) {
        framework::acl::Permission permission;
        permission.identifier = std::string(p.identifier);
        (p.allows ? permission.allow : permission.deny).emplace_back(p.command);
        // The data is already in map order, so each insertion goes at the end.
        auto before = manifest.permissions.size();
        manifest.permissions.emplace_hint(manifest.permissions.end(), permission.identifier,
                                          std::move(permission));
        VERIFY(manifest.permissions.size() == before + 1);
    }
    return manifest;
}

framework::acl::ManifestMap make_manifests() {
    framework::acl::ManifestMap map;
    for (const data::ManifestData& m : data::kManifests) {
        auto [_, inserted] = map.emplace(std::string(m.key), make_manifest(m));
        VERIFY(inserted);
    }
    return map;
}

std::vector<framework::acl::Glob> compile_globs(std::span<const std::string_view> patterns) {
    std::vector<framework::acl::Glob> globs;
    globs.reserve(patterns.size());
    for (std::string_view p : patterns)
        globs.push_back(MUST(framework::acl::Glob::compile(p)));
    return globs;
}

// One execution context per origin: the local one first, then each remote URL
// in the capability's order. Every pattern is compiled on its own.
std::vector<framework::acl::ExecutionContext> make_execution_contexts() {
    const data::AccessData& a = data::kAccess;
    std::vector<framework::acl::ExecutionContext> contexts;
    contexts.reserve((a.local ? 1 : 0) + a.remote_urls.size());
    auto add = [&](std::optional<framework::acl::UrlPattern> remote) {
        framework::acl::ExecutionContext context;
        context.remote = std::move(remote);
        context.windows = compile_globs(a.windows);
        context.webviews = compile_globs(a.webviews);
        contexts.push_back(std::move(context));
    };
    if (a.local)
        add(std::nullopt);
    for (std::string_view url : a.remote_urls)
        add(MUST(framework::acl::UrlPattern::compile(url)));
    return contexts;
}

framework::acl::ContextTable make_context_table(std::span<const std::string_view> keys) {
    framework::acl::ContextTable table;
    for (std::string_view key : keys) {
        auto before = table.size();
        table.emplace_hint(table.end(), std::string(key), make_execution_contexts());
        VERIFY(table.size() == before + 1);
    }
    return table;
}

framework::acl::CommandAccessTable make_access_table() {
    framework::acl::CommandAccessTable table;
    table.allowed = make_context_table(data::kAccess.allowed);
    table.denied = make_context_table(data::kAccess.denied);
    table.has_app_manifest = true;
    return table;
}

}  // namespace

framework::Context build_app_context(std::unique_ptr<framework::AssetTable> assets) {
    framework::Context context;
    context.config = make_config();
    context.assets = std::move(assets);

    context.package.name = std::string(data::kConfig.product_name);
    context.package.version = MUST(framework::SemanticVersion::parse(data::kConfig.version));
    context.package.authors = std::string(data::kPackage.authors);
    context.package.description = std::string(data::kPackage.description);
    context.package.crate_name = std::string(data::kPackage.build_name);

    context.default_window_icon =
        framework::Icon{data::kWindowIconRgba, data::kWindowIconSize, data::kWindowIconSize};

    context.permissions.manifests = make_manifests();
    context.permissions.access = make_access_table();

    if (data::kConfig.global_api)
        context.page_api_scripts.push_back(framework::page_api_script());
    return context;
}

}  // namespace corvane::context
