// How an installer of each kind is started.
#pragma once

#include "shell/update/installer_name.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::shell::update {

// The argument list that starts the installer at `path`: "cmd /C start" for a
// Windows installer, the file itself for an AppImage, "xdg-open" for a .deb.
std::vector<std::string> launch_command(const std::filesystem::path& path, InstallerKind kind);

}  // namespace corvane::shell::update
