#include "shell/boot_language.h"

#include "shell/process.h"

namespace corvane::shell {

std::vector<std::string> language_candidates(const std::optional<std::string>& publisher,
                                             std::string_view identifier) {
    std::vector<std::string> candidates;
    if (publisher)
        candidates.push_back(*publisher);
    std::size_t first_dot = identifier.find('.');
    if (first_dot != std::string_view::npos) {
        std::string_view rest = identifier.substr(first_dot + 1);
        candidates.emplace_back(rest.substr(0, rest.find('.')));
    }
    return candidates;
}

std::string installer_language_key(std::string_view candidate, std::string_view product_name) {
    std::string key = "HKCU\\Software\\";
    key += candidate;
    key += '\\';
    key += product_name;
    return key;
}

std::optional<std::uint32_t> parse_unsigned_32(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string boot_language_for(std::uint32_t language_id) {
    switch (language_id & 0x3FF) {
    case 0x29:
        return "fa";
    case 0x09:
        return "en";
    case 0x01:
        return "ar";
    default:
        return "";
    }
}

// The tool's output is only read for a trailing number; whatever else it
// prints is ignored.
std::string read_boot_language(std::span<const std::string> candidates, std::string_view product_name) {
    for (const auto& candidate : candidates) {
        const std::string argv[] = {"reg", "query", installer_language_key(candidate, product_name), "/v",
                                    "Installer Language"};
        auto completed = run_and_wait(argv, ChildOutput::Capture);
        if (completed.is_error())
            continue;
        auto piece = last_piece(completed.value().standard_output);
        if (!piece)
            continue;
        auto number = parse_unsigned_32(*piece);
        if (!number)
            continue;
        return boot_language_for(*number);
    }
    return "";
}

}  // namespace corvane::shell
