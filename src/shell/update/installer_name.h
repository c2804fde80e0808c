// The installer file's name as the page gives it, cleaned to a plain file
// name, and the installer kind its ending names.
#pragma once

#include <base/error_or.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell::update {

enum class InstallerKind { Exe, Msi, AppImage, Deb };

inline constexpr std::size_t kInstallerNameLimit = 128;

// The part after the last slash or backslash, keeping only A-Z, a-z, 0-9, '-',
// '.' and '_', with leading and trailing dots stripped. Fails with "bad
// installer name" when that is empty or longer than 128 bytes.
base::ErrorOr<std::string> clean_installer_name(std::string_view filename);

// The kind by the ASCII lower-cased ending, checked ".exe", ".msi",
// ".appimage", ".deb" in this order; none for any other ending.
std::optional<InstallerKind> installer_kind(std::string_view name);

}  // namespace corvane::shell::update
