// The program's headless shell pieces on Windows under Wine: the boot language
// through the real "reg" tool, and the installer launch through "cmd /C start".
#include "shell/boot_language.h"
#include "shell/process.h"
#include "shell/update/installer_launch.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../support/file_text.h"
#include "win_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::shell::ChildOutput;
using corvane::test::read_file;
using win_test::EnvScope;
using win_test::TempDir;

// Seeds "Installer Language" under a company and product of the test's own, as
// "wine reg add" does.
void seed(const std::string& company, const std::string& product, const std::string& value) {
    const std::string argv[] = {"reg",
                                "add",
                                corvane::shell::installer_language_key(company, product),
                                "/v",
                                "Installer Language",
                                "/t",
                                "REG_SZ",
                                "/d",
                                value,
                                "/f"};
    auto added = corvane::shell::run_and_wait(argv, ChildOutput::Capture);
    ASSERT_FALSE(added.is_error()) << added.error().text();
    ASSERT_TRUE(added.value().exit.success()) << added.value().standard_error;
}

TEST(BootLanguage, ThroughTheRegTool) {
    struct Case {
        const char* value;
        const char* language;
    };
    const Case cases[] = {{"1065", "fa"}, {"1033", "en"}, {"1025", "ar"}, {"1036", ""}};
    int n = 0;
    for (const Case& c : cases) {
        std::string product = "Boot-Language-Test-" + std::to_string(n++);
        seed("corvane-test", product, c.value);
        const std::string candidates[] = {"corvane-test"};
        EXPECT_EQ(corvane::shell::read_boot_language(candidates, product), c.language) << c.value;
    }
}

TEST(BootLanguage, MissingKeysUseUpTheirCandidate) {
    const std::string product = "Boot-Language-Missing";
    const std::string none[] = {"corvane-absent"};
    EXPECT_EQ(corvane::shell::read_boot_language(none, product), "");
    // The first candidate that ends in a number decides, even with no language of ours.
    seed("corvane-second", product, "1033");
    const std::string second[] = {"corvane-absent", "corvane-second"};
    EXPECT_EQ(corvane::shell::read_boot_language(second, product), "en");
    seed("corvane-other", product, "1036");
    const std::string other_first[] = {"corvane-other", "corvane-second"};
    EXPECT_EQ(corvane::shell::read_boot_language(other_first, product), "");
}

// The installer goes through "cmd /C start" with an empty title, its full path and
// "/S /UPDATE /R"; a folder with spaces and cmd's own characters stays one path.
TEST(InstallerLaunch, ThroughCmdStart) {
    TempDir tmp(L"corvane update & (1)");
    fs::path installer = tmp.path() / "Corvane-Setup.exe";
    fs::copy_file(win_test::program_dir() / "win_fake_installer.exe", installer);
    fs::path log = tmp.path() / "arguments.txt";
    EnvScope env;
    env.set(L"CORVANE_FAKE_INSTALLER_LOG", log.c_str());
    auto command =
        corvane::shell::update::launch_command(installer, corvane::shell::update::InstallerKind::Exe);
    ASSERT_EQ(command.size(), 8u);
    EXPECT_EQ((std::vector<std::string>(command.begin(), command.begin() + 4)),
              (std::vector<std::string>{"cmd", "/C", "start", ""}));
    auto started = corvane::shell::start_detached(command, ChildOutput::Discard);
    ASSERT_FALSE(started.is_error()) << started.error().text();
    for (int i = 0; i < 200 && read_file(log).find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    std::string line = read_file(log);
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find("|/S|/UPDATE|/R\r\n"), std::string::npos) << line;  // written in text mode
    EXPECT_NE(line.find("corvane update & (1)"), std::string::npos) << line;
    EXPECT_NE(line.find("Corvane-Setup.exe|"), std::string::npos) << line;
}

// cmd expands %NAME% inside quotes too: such a path is refused, never started.
TEST(InstallerLaunch, PathThatCmdWouldRewriteIsRefused) {
    auto command = corvane::shell::update::launch_command(fs::path(L"C:\\users\\%PATH%\\setup.exe"),
                                                          corvane::shell::update::InstallerKind::Exe);
    auto started = corvane::shell::start_detached(command, ChildOutput::Discard);
    ASSERT_TRUE(started.is_error());
    EXPECT_NE(started.error().text().find("cannot be passed through cmd"), std::string::npos);
}

TEST(ChildProcesses, ArgumentsArriveAsGiven) {
    const std::string argv[] = {"cmd", "/C", "exit", "7"};
    auto exited = corvane::shell::run_and_wait(argv, ChildOutput::Capture);
    ASSERT_FALSE(exited.is_error());
    EXPECT_EQ(exited.value().exit.code, 7);
    const std::string missing[] = {"corvane-no-such-program"};
    EXPECT_TRUE(corvane::shell::run_and_wait(missing, ChildOutput::Capture).is_error());
}

}  // namespace
