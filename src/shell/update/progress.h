// The payload of "corvane://update-progress".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace corvane::shell::update {

inline constexpr std::string_view kUpdateProgressEvent = "corvane://update-progress";

struct UpdateProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // 0 when unknown
    std::int32_t percent = -1;
};

// received / total x 100 in double precision, rounded half away from zero,
// at most 100; -1 when the total is unknown (0).
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// {"received":R,"total":T,"percent":P}, keys in this order.
nlohmann::ordered_json progress_json(const UpdateProgress& progress);

}  // namespace corvane::shell::update
