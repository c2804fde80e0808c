#include "shell/update/installer_name.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::shell::update {
namespace {

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ascii_lower(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size())
        return false;
    auto tail = name.substr(name.size() - ending.size());
    return std::ranges::equal(tail, ending, {}, ascii_lower);
}

}  // namespace

base::ErrorOr<std::string> clean_installer_name(std::string_view filename) {
    auto separator = filename.find_last_of("/\\");
    std::string_view last = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
    std::string name;
    name.reserve(last.size());
    std::ranges::copy_if(last, std::back_inserter(name), is_name_character);
    auto first = name.find_first_not_of('.');
    if (first == std::string::npos)
        name.clear();
    else
        name = name.substr(first, name.find_last_not_of('.') - first + 1);
    if (name.empty() || name.size() > kInstallerNameLimit)
        return base::Error::from_string("bad installer name");
    return name;
}

std::optional<InstallerKind> installer_kind(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, InstallerKind>, 4> kEndings{{
        {".exe", InstallerKind::Exe},
        {".msi", InstallerKind::Msi},
        {".appimage", InstallerKind::AppImage},
        {".deb", InstallerKind::Deb},
    }};
    for (const auto& [ending, kind] : kEndings) {
        if (ends_with_ascii_lower(name, ending))
            return kind;
    }
    return std::nullopt;
}

}  // namespace corvane::shell::update
