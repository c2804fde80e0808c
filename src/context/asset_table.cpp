#include "context/asset_table.h"

#include "context/context_data.h"

#include <brotli/decode.h>

namespace corvane::context {
namespace {

class EmbeddedAssetTable final : public framework::AssetTable {
public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        for (const data::AssetData& asset : data::kAssets) {
            if (asset.key != key)
                continue;
            // The build recorded the expanded size, so one exact buffer suffices.
            std::vector<std::uint8_t> expanded(asset.expanded_size);
            std::size_t size = expanded.size();
            BrotliDecoderResult result =
                BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, expanded.data());
            if (result != BROTLI_DECODER_RESULT_SUCCESS || size != expanded.size())
                return std::nullopt;
            return expanded;
        }
        return std::nullopt;
    }

    void for_each(
        const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override {
        for (const data::AssetData& asset : data::kAssets)
            visit(asset.key, asset.brotli);
    }

    framework::CspHashes csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

std::unique_ptr<framework::AssetTable> make_asset_table() {
    return std::make_unique<EmbeddedAssetTable>();
}

}  // namespace corvane::context
