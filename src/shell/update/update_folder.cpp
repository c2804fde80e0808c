/*
 * Names, creates and checks the folder that installers are written to. Preparing it ends in the
 * same check that callers can repeat on its own before they rely on the folder again.
 */
#include "shell/update/update_folder.h"

#include "shell/update/path_text.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::shell::update {

std::filesystem::path update_folder_path() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::filesystem::path base = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
    return base / kUpdateFolderName;
}

base::ErrorOr<void> check_update_folder(const std::filesystem::path& folder) {
    struct stat status {};
    // lstat looks at a symbolic link itself, so a link to a private directory fails S_ISDIR below.
    if (lstat(folder.c_str(), &status) != 0)
        return base::Error::from_errno(errno);
    // Only write access by others matters: mode 0755 passes, 0775 does not.
    bool private_folder =
        S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!private_folder)
        return base::Error::from_string("update folder is not private: " + path_text(folder));
    return {};
}

base::ErrorOr<std::filesystem::path> prepare_update_folder() {
    std::filesystem::path folder = update_folder_path();
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return base::Error::from_errno(error.value());
    // mkdir never follows a symbolic link in the last component, and refuses
    // when anything is already there; what is there is then checked.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return base::Error::from_errno(errno);
    TRY(check_update_folder(folder));
    return folder;
}

}  // namespace corvane::shell::update
