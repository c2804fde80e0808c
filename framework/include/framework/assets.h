// The embedded asset table that the local scheme serves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct CspHashes {
    std::vector<std::string_view> global;
    std::vector<std::string_view> page;
};

class AssetTable {
public:
    virtual ~AssetTable() = default;
    virtual void setup() {}
    // The expanded bytes of the entry whose key equals `key` exactly, in a
    // buffer of the caller's; nothing when there is no such entry.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    // Every entry with its stored (possibly compressed) bytes.
    virtual void
    for_each(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
        const = 0;
    virtual CspHashes csp_hashes(std::string_view html_key) const = 0;
};

}  // namespace framework
