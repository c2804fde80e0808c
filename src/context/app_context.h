// The application context of Corvane-analytics: the build-time configuration,
// package information, default window icon, permission tables and embedded
// assets that the framework's application builder takes.
#pragma once

#include <framework/context.h>

#include <memory>

namespace corvane::context {

// The reserved manifest-map key of the application's own permission catalogue;
// it sorts byte-wise before "core".
inline constexpr std::string_view kAppManifestKey = "__app__";

// Builds the context from the program's constants. Only allocates, copies and
// compiles the fixed patterns; a pattern that fails to compile is fatal.
// Takes the asset table (see make_asset_table) into the context.
framework::Context build_app_context(std::unique_ptr<framework::AssetTable> assets);

}  // namespace corvane::context
