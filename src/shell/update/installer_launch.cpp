#include "shell/update/installer_launch.h"

namespace corvane::shell::update {

std::vector<std::string> launch_command(const std::filesystem::path& path, InstallerKind kind) {
    switch (kind) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
        // The arguments go to the child as a list: the empty title stays an
        // empty argument and no shell re-reads the path.
        return {"cmd", "/C", "start", "", path.string(), "/S", "/UPDATE", "/R"};
    case InstallerKind::AppImage:
        return {path.string()};
    case InstallerKind::Deb:
        return {"xdg-open", path.string()};
    }
    return {};
}

}  // namespace corvane::shell::update
