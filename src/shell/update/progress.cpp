/*
 * Turns byte counts into a percentage, and a progress record into its JSON payload.
 */
#include "shell/update/progress.h"

#include <algorithm>
#include <cmath>

namespace corvane::shell::update {

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0)
        return -1;
    double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    // The cap comes before the cast: 300 of 200 bytes gives 150, cut to 100, and a huge ratio
    // cannot overflow the integer.
    return static_cast<std::int32_t>(std::min(percent, 100.0));
}

nlohmann::ordered_json progress_json(const UpdateProgress& progress) {
    nlohmann::ordered_json json;
    json["received"] = progress.received;
    json["total"] = progress.total;
    json["percent"] = progress.percent;
    return json;
}

}  // namespace corvane::shell::update
