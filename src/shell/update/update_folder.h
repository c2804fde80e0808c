// The update folder, "corvane-update" in the temporary directory ($TMPDIR,
// else /tmp). That directory is shared by every user on Linux, so the folder
// must be this user's alone: otherwise another user could swap the installer
// between its signature check and its launch.
#pragma once

#include <base/error_or.h>

#include <filesystem>

namespace corvane::shell::update {

inline constexpr std::string_view kUpdateFolderName = "corvane-update";

// The temporary directory joined with "corvane-update".
std::filesystem::path update_folder_path();

// Creates the folder (mode 0700) and any missing parents, or checks the one
// that is there. Fails with "update folder is not private: PATH" when it is a
// symbolic link, is not a directory, belongs to another user, or is writable
// by group or others; with the I/O error's text when it cannot be created.
base::ErrorOr<std::filesystem::path> prepare_update_folder();

// Whether `folder` (already there) is a directory of this user's alone, with
// the same failure text.
base::ErrorOr<void> check_update_folder(const std::filesystem::path& folder);

}  // namespace corvane::shell::update
