// The embedded asset table: the stub local page, Brotli-compressed by the
// build and expanded afresh on every get.
#pragma once

#include <framework/assets.h>

#include <memory>

namespace corvane::context {

std::unique_ptr<framework::AssetTable> make_asset_table();

}  // namespace corvane::context
