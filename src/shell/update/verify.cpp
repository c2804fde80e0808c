/*
 * Picks the signature check that fits an installer's kind, and gives the checks a scratch folder
 * for files. A ScratchFolder is made by create(), filled through write(), and deletes its
 * directory when its last owner is destroyed.
 */
#include "shell/update/verify.h"

#include "shell/update/verify_support.h"
#include "shell/update/write_all.h"

#include <corvane/deployment.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::shell::update {

VerifierSettings deployment_verifier_settings() {
    return VerifierSettings{
        .publisher = deployment::kUpdatePublisher,
        .code_signing_roots = deployment::kUpdateCodeSigningRoots,
        .publisher_key = deployment::kUpdatePublisherKey,
        .osslsigncode = deployment::kOsslsigncodePath,
        .gpgv = deployment::kGpgvPath,
    };
}

base::ErrorOr<void> verify_installer(const std::filesystem::path& installer, InstallerKind kind,
                                     const VerifierSettings& settings) {
    switch (kind) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
        return verify_authenticode(installer, settings);
    case InstallerKind::AppImage:
        return verify_appimage(installer, settings);
    case InstallerKind::Deb:
        return verify_deb(installer, settings);
    }
    // Reached only by a value that no case names; it is refused, so an unhandled kind cannot pass
    // as verified.
    return verify_failure(kSignatureInvalid);
}

base::ErrorOr<ScratchFolder> ScratchFolder::create() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string((tmpdir && *tmpdir) ? tmpdir : "/tmp") + "/corvane-verify-XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real path.
    if (!mkdtemp(pattern.data()))
        return base::Error::from_errno(errno);
    return ScratchFolder(std::filesystem::path(pattern));
}

ScratchFolder::~ScratchFolder() {
    // A moved-from object has an empty path and must leave the folder to its new owner.
    if (path_.empty())
        return;
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

base::ErrorOr<std::filesystem::path> ScratchFolder::write(std::string_view name,
                                                          std::string_view bytes) const {
    std::filesystem::path file = path_ / name;
    // O_EXCL makes a second write under the same name fail instead of replacing the first file.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return base::Error::from_errno(errno);
    auto written = write_all(fd, bytes);
    if (written.is_error()) {
        // The write error is the one reported, so the result of this close is dropped.
        close(fd);
        return written.release_error();
    }
    if (close(fd) != 0)
        return base::Error::from_errno(errno);
    return file;
}

}  // namespace corvane::shell::update
