// Whether an installer is the configured publisher's, checked offline before
// anything is started. Windows installers must carry an Authenticode
// signature; AppImages and Debian packages the signature their format embeds,
// made with the publisher's OpenPGP key. The verifier tools are run from
// absolute paths fixed when the program was built, never looked up on PATH.
#pragma once

#include "shell/update/installer_name.h"

#include <base/error_or.h>

#include <filesystem>
#include <string_view>

namespace corvane::shell::update {

struct VerifierSettings {
    std::string_view publisher;           // the signer certificate's subject CN, byte for byte
    std::string_view code_signing_roots;  // PEM bundle; empty: Windows installers are refused
    std::string_view publisher_key;       // OpenPGP public key (binary); empty: the other kinds are refused
    std::string_view osslsigncode;        // absolute path; empty when the build found none
    std::string_view gpgv;                // absolute path; empty when the build found none
};

// The settings of this build (<corvane/deployment.h>).
VerifierSettings deployment_verifier_settings();

// Fails with a short text: "installer signature missing", "installer
// signature invalid", "installer not signed by the publisher", or one saying
// that this build cannot check the kind.
base::ErrorOr<void> verify_installer(const std::filesystem::path& installer, InstallerKind kind,
                                     const VerifierSettings& settings);

// Each kind's own check, for their tests.
base::ErrorOr<void> verify_authenticode(const std::filesystem::path& installer,
                                        const VerifierSettings& settings);
base::ErrorOr<void> verify_appimage(const std::filesystem::path& installer, const VerifierSettings& settings);
base::ErrorOr<void> verify_deb(const std::filesystem::path& installer, const VerifierSettings& settings);

}  // namespace corvane::shell::update
