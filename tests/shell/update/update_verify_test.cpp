// The signature checks on installers made and signed for this build
// (make_test_installers), and the launch by kind through stand-in tools.
#include "shell/update/update_commands.h"
#include "shell/update/update_folder.h"
#include "shell/update/verify.h"
#include "test_support.h"

#include <corvane/deployment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::shell::update {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::filesystem::path kInstallers = CORVANE_TEST_INSTALLERS_DIR;
const std::filesystem::path kMaterial = CORVANE_TEST_SIGNING_DIR;

// A file that cannot be opened reads as empty text, which launched() relies on while the log does
// not exist yet.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the root certificates and the publisher's key from the signing folder, while the
// publisher's name and the tool paths come from the build. Tests may change their copy of the
// settings to see a refusal.
struct Material {
    std::string roots = read_all(kMaterial / "roots.pem");
    std::string key = read_all(kMaterial / "publisher.gpg");

    VerifierSettings settings() const {
        return {deployment::kUpdatePublisher, roots, key, deployment::kOsslsigncodePath,
                deployment::kGpgvPath};
    }
};

TEST(UpdateVerify, TheBuildEmbedsTheTestMaterial) {
    Material material;
    // The other tests pass the files' content to the verifier, so this equality is what ties their
    // results to the values built into the program.
    EXPECT_EQ(deployment::kUpdateCodeSigningRoots, material.roots);
    EXPECT_EQ(deployment::kUpdatePublisherKey, material.key);
    // An absolute path is not looked up in PATH, so the checking tools do not depend on that
    // variable, which the launch tests below replace.
    EXPECT_TRUE(deployment::kOsslsigncodePath.starts_with("/"));
    EXPECT_TRUE(deployment::kGpgvPath.starts_with("/"));
}

// The three errors keep three situations apart: no signature, a signature that does not fit the
// content, and a sound signature by somebody else. Foreign-root rows exist only for exe and msi,
// since those are checked against certificate roots, whereas deb and AppImage are checked against
// the publisher's key.
TEST(UpdateVerify, AcceptsOnlyThePublishersSignatures) {
    Material material;
    struct Case {
        std::string file;
        std::optional<std::string> error;  // nullopt: accepted
    };
    const Case cases[] = {
        {"exe-signed.exe", std::nullopt},
        {"exe-unsigned.exe", "installer signature missing"},
        {"exe-tampered.exe", "installer signature invalid"},
        {"exe-stranger.exe", "installer not signed by the publisher"},
        {"exe-foreign-root.exe", "installer not signed by the publisher"},
        {"msi-signed.msi", std::nullopt},
        {"msi-unsigned.msi", "installer signature missing"},
        {"msi-tampered.msi", "installer signature invalid"},
        {"msi-stranger.msi", "installer not signed by the publisher"},
        {"msi-foreign-root.msi", "installer not signed by the publisher"},
        {"deb-signed.deb", std::nullopt},
        {"deb-unsigned.deb", "installer signature missing"},
        {"deb-tampered.deb", "installer signature invalid"},
        {"deb-stranger.deb", "installer not signed by the publisher"},
        {"appimage-signed.AppImage", std::nullopt},
        {"appimage-unsigned.AppImage", "installer signature missing"},
        {"appimage-tampered.AppImage", "installer signature invalid"},
        {"appimage-stranger.AppImage", "installer not signed by the publisher"},
    };
    for (const auto& c : cases) {
        // The kind comes from the file name alone, so the checks after the loop can call a
        // verifier directly on a file of another format.
        auto kind = installer_kind(c.file);
        ASSERT_TRUE(kind) << c.file;
        auto verified = verify_installer(kInstallers / c.file, *kind, material.settings());
        // error() is read only from a failed result. A bad file that was let through is therefore
        // reported as "accepted" in the comparison.
        if (c.error)
            EXPECT_EQ(verified.is_error() ? verified.error().text() : "accepted", *c.error) << c.file;
        else
            EXPECT_FALSE(verified.is_error()) << c.file << ": " << verified.error().text();
    }
    // A file of the wrong format for its name is never accepted.
    EXPECT_EQ(verify_deb(kInstallers / "exe-signed.exe", material.settings()).error().text(),
              "installer signature missing");
    EXPECT_EQ(verify_appimage(kInstallers / "deb-signed.deb", material.settings()).error().text(),
              "installer signature missing");
    EXPECT_EQ(verify_authenticode(kInstallers / "deb-signed.deb", material.settings()).error().text(),
              "installer signature missing");
}

TEST(UpdateVerify, ABuildWithoutRootsOrKeyRefusesThoseKinds) {
    Material material;
    VerifierSettings none = material.settings();
    // Both items are cleared at once, and each kind must name the one it needs. The files carry
    // good signatures, so the refusal can only come from the missing material.
    none.code_signing_roots = {};
    none.publisher_key = {};
    EXPECT_EQ(verify_installer(kInstallers / "exe-signed.exe", InstallerKind::Exe, none).error().text(),
              "installer signature cannot be checked: this build has no code-signing root");
    EXPECT_EQ(verify_installer(kInstallers / "deb-signed.deb", InstallerKind::Deb, none).error().text(),
              "installer signature cannot be checked: this build has no publisher key");
    EXPECT_EQ(verify_installer(kInstallers / "appimage-signed.AppImage", InstallerKind::AppImage, none)
                  .error()
                  .text(),
              "installer signature cannot be checked: this build has no publisher key");
    // Another publisher name refuses the same signature.
    VerifierSettings renamed = material.settings();
    // The root still matches, so this shows that a trusted certificate is not enough: the signer's
    // name must be the expected one as well.
    renamed.publisher = "Corvane Ltd";
    EXPECT_EQ(verify_authenticode(kInstallers / "exe-signed.exe", renamed).error().text(),
              "installer not signed by the publisher");
}

// Check and launch on the slot, with stand-ins for "cmd" and "xdg-open" that
// log their arguments, and the AppImage logging its own start.
class UpdateLaunch : public ::testing::Test {
protected:
    // The members are initialised in this order and build on each other: TMPDIR and the log lie
    // inside temp_, and PATH needs the finished tools_ folder. They are undone in reverse, so the
    // environment is restored before the folder goes.
    TempDir temp_;
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
    std::filesystem::path log_ = temp_.path() / "launch.log";
    ScopedEnv log_env_{"CORVANE_TEST_LAUNCH_LOG", log_.string()};
    std::filesystem::path tools_ = [this] {
        // The folder must exist first, because writing a file does not create its parents.
        std::filesystem::create_directory(temp_.path() / "bin");
        for (const char* tool : {"cmd", "xdg-open"})
            temp_.write_executable(std::string("bin/") + tool,
                                   std::string("#!/bin/sh\necho ") + tool +
                                       " \"$@\" >>\"$CORVANE_TEST_LAUNCH_LOG\"\n");
        return temp_.path() / "bin";
    }();
    ScopedEnv path_{"PATH", tools_.string() + ":/usr/bin:/bin"};
    Material material_;
    UpdateSlot slot_;

    // Hands `file` over as a page would, with the given name.
    std::filesystem::path receive(const std::string& file, const std::string& name) {
        // begin stores the path in the slot and creates an empty file, hence the overwrite option
        // below. The content is copied in without going through chunks.
        auto path = update_begin(slot_, name, std::nullopt);
        EXPECT_FALSE(path.is_error());
        std::filesystem::copy_file(kInstallers / file, path.value(),
                                   std::filesystem::copy_options::overwrite_existing);
        // The copy bypasses the counting in append_chunk, so the count is set by hand; left at
        // zero, the size check would refuse the file.
        slot_.lock().release_value()->received = std::filesystem::file_size(path.value());
        return path.value();
    }

    std::string launched() {
        std::string text;
        // The started process may write its log after check_and_launch has returned, so the log is
        // polled for up to 250 times 20 ms, five seconds. If nothing appears, the empty text fails
        // the comparison in the test.
        for (int i = 0; i < 250 && (text = read_all(log_)).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return text;
    }
};

TEST_F(UpdateLaunch, StartsEachKindAsItsTableSays) {
    const auto folder = temp_.path() / "corvane-update";
    struct Case {
        std::string file, name, log;
    };
    // echo joins its arguments with single spaces, so the two spaces after "start" show an empty
    // argument there. The start command takes a quoted first argument as a window title, and the
    // empty one keeps the path from being read as that. A bare "appimage" means it ran without
    // arguments.
    const Case cases[] = {
        {"exe-signed.exe", "Setup.EXE",
         "cmd /C start  " + (folder / "Setup.EXE").string() + " /S /UPDATE /R\n"},
        {"msi-signed.msi", "corvane.msi",
         "cmd /C start  " + (folder / "corvane.msi").string() + " /S /UPDATE /R\n"},
        {"deb-signed.deb", "corvane.deb", "xdg-open " + (folder / "corvane.deb").string() + "\n"},
        {"appimage-signed.AppImage", "Corvane.AppImage", "appimage\n"},
    };
    for (const auto& c : cases) {
        // The log is appended to, and launched() returns at the first text it finds, so an old
        // line would be taken for this row's result.
        std::filesystem::remove(log_);
        auto path = receive(c.file, c.name);
        auto started = check_and_launch(slot_, material_.settings());
        ASSERT_FALSE(started.is_error()) << c.name << ": " << started.error().text();
        EXPECT_EQ(started.value(), path);
        EXPECT_EQ(launched(), c.log) << c.name;
    }
    // An AppImage is run directly and needs the execute bit; after the launch its owner has full
    // rights and nobody else has any.
    EXPECT_EQ(std::filesystem::status(folder / "Corvane.AppImage").permissions(),
              std::filesystem::perms::owner_all);
}

TEST_F(UpdateLaunch, RefusesBeforeStartingAnything) {
    receive("exe-stranger.exe", "Setup.exe");
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(),
              "installer not signed by the publisher");
    receive("appimage-tampered.AppImage", "x.AppImage");
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(), "installer signature invalid");
    // The size checks come first.
    receive("deb-signed.deb", "x.deb");
    // The file is now one byte shorter than the count, as if its end had been lost. Its signature
    // is good, so only the size can cause the refusal.
    slot_.lock().release_value()->received += 1;
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(), "incomplete download");
    // Three bytes are declared and none has arrived. The chunk below brings four, "ManM", which is
    // past the declared size and so a mismatch, no longer an incomplete download.
    ASSERT_FALSE(update_begin(slot_, "y.deb", 3).is_error());
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(), "incomplete download");
    ASSERT_FALSE(append_chunk(slot_, "TWFuTQ").is_error());
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(), "size mismatch");
    // A folder that is no longer private is refused at install too.
    receive("deb-signed.deb", "z.deb");
    std::filesystem::permissions(temp_.path() / "corvane-update", std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(),
              "update folder is not private: " + (temp_.path() / "corvane-update").string());
    // A process started by mistake needs time to write its log. One wait at the end covers all the
    // refusals above, since they share the log file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(UpdateLaunch, AVerifiedWindowsInstallerWithoutCmdFailsToStart) {
    ScopedEnv no_cmd{"PATH", "/usr/bin:/bin"};
    receive("exe-signed.exe", "Setup.exe");
    // The prefix shows that the checks had passed and that starting the command failed.
    EXPECT_EQ(check_and_launch(slot_, material_.settings()).error().text(),
              "Failed to start installer: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane::shell::update
