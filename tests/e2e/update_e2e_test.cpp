// The self-update through the real program and a platform page: progress
// events as the page receives them, the sequence's failures, the private
// update folder, and installers of every kind (signed for this build) handed
// over, checked, started and followed by the program's exit.
#include "commands_page_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The path comes from a macro set at build time. SetUp serves the entries of this directory under
// /installers/ by their own file names, so the file names in the test tables must match files
// here.
const fs::path kInstallers = CORVANE_TEST_INSTALLERS_DIR;

// A file that is missing or can't be opened yields an empty string rather than an error; the wait
// for the launch log relies on this to poll before the log exists.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Page helpers put in front of a job's body: the progress events the page has
// received (as the page would write them again, so their key order shows), and handing over an installer the
// page fetches from the platform.
constexpr std::string_view kPageHelpers = R"js(
  if (!window.__updateEvents) {
    window.__updateEvents = [];
    await window.__SHELL_API__.event.listen('corvane://update-progress',
                                            (e) => window.__updateEvents.push(JSON.stringify(e.payload)));
  }
  const handOver = async (path, name, chunk = 4096) => {
    const bytes = new Uint8Array(await (await fetch(path, {cache: 'no-store'})).arrayBuffer());
    await invoke('corvane_update_begin', {filename: name, total: bytes.length});
    for (let i = 0; i < bytes.length; i += chunk) {
      let text = '';
      for (const b of bytes.subarray(i, i + chunk)) text += String.fromCharCode(b);
      await invoke('corvane_update_chunk', {data: btoa(text)});
    }
    return bytes.length;
  };
)js";

// Gives each test its own directory under /tmp, holding the program's TMPDIR and the launch log,
// and puts fake launchers ahead on the program's PATH so that a started installer leaves a line in
// the log.
class UpdateCommands : public CommandsTest {
protected:
    // Order matters: program_options() reads tmpdir_ and tools_, so both are filled before the
    // base SetUp runs, and platform_ is used only after it. tmpdir_name() is virtual and is called
    // here rather than in a constructor, so a derived fixture's override takes effect.
    void SetUp() override {
        char pattern[] = "/tmp/corvane-e2e-update.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        tmpdir_ = root_ / tmpdir_name();
        fs::create_directories(tmpdir_);
        auto tools = FakeTools::create();
        ASSERT_FALSE(tools.is_error());
        tools_ = tools.release_value();
        // Each fake tool appends its own name and its arguments to the log. The log variable stays
        // unexpanded in the script text and is resolved when the tool runs, from the environment
        // set in program_options().
        for (const char* tool : {"cmd", "xdg-open"})
            ASSERT_FALSE(
                tools_->add(tool, std::string("echo ") + tool + " \"$@\" >>\"$CORVANE_TEST_LAUNCH_LOG\"")
                    .is_error());
        CommandsTest::SetUp();
        for (const auto& entry : fs::directory_iterator(kInstallers))
            platform_->serve("/installers/" + entry.path().filename().string(), read_all(entry.path()));
    }
    // The base goes first, because the download folder and the log live under root_. The
    // error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        CommandsTest::TearDown();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    virtual std::string tmpdir_name() { return "tmp"; }
    ProgramOptions program_options() override {
        ProgramOptions options = CommandsTest::program_options();
        options.environment["TMPDIR"] = tmpdir_.string();
        options.environment["CORVANE_TEST_LAUNCH_LOG"] = launch_log().string();
        options.path_prepend = {tools_->folder()};
        return options;
    }
    // The folder the program is expected to use inside TMPDIR. SetUp doesn't create it, so it
    // normally first appears when a download begins.
    fs::path folder() const { return tmpdir_ / "corvane-update"; }
    fs::path launch_log() const { return root_ / "launch.log"; }

    // The helpers are put before each body, so handOver is defined anew per call, while the event
    // list sits on window and survives from one call to the next; its check keeps the listener
    // from being registered twice.
    Outcome page(std::string_view body) { return run("main", std::string(kPageHelpers) + std::string(body)); }
    // Dumping the command as JSON turns it into a quoted JavaScript string, and the dumped
    // arguments serve as an object literal, so quotes and backslashes in a file name arrive
    // intact.
    Outcome call(std::string_view command, const json& args = json::object()) {
        return page("return await invoke(" + json(command).dump() + ", " + args.dump() + ");");
    }
    // Returns what has arrived so far. Events may come later than the answer to the chunk that
    // caused them, so tests first wait for the expected length.
    json events() { return page("return window.__updateEvents;").value; }

    fs::path root_, tmpdir_;
    std::unique_ptr<FakeTools> tools_;
};

TEST_F(UpdateCommands, ChunksAppendAndThePageReceivesProgressInOrder) {
    ASSERT_TRUE(page("return true;").ok);  // the listener is in place
    // Bad base64 is reported even with no download open, so the data is decoded before the state
    // is checked.
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TW!u"}}).error, "bad base64");
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TWFu"}}).error, "no download in progress");
    EXPECT_EQ(call("corvane_update_install").error, "no download in progress");

    // Only the part after the last backslash is kept, with its case: C:\dl\Setup.EXE becomes
    // Setup.EXE in the update folder.
    Outcome begun = call("corvane_update_begin", {{"filename", "C:\\dl\\Setup.EXE"}, {"total", 8}});
    ASSERT_TRUE(begun.ok) << begun;
    EXPECT_EQ(begun.value, (folder() / "Setup.EXE").string());
    // With nothing received the answer is "incomplete download"; further down, 4 of 8 bytes give
    // "size mismatch" instead.
    EXPECT_EQ(call("corvane_update_install").error, "incomplete download");
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TWFu"}}).value, 3);
    // Decoding stops at the padding: TQ== adds the single byte M and "junk" is ignored, so the
    // count goes from 3 to 4.
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TQ==junk"}}).value, 4);
    // Padding alone decodes to no bytes, yet the chunk succeeds and still sends an event, which is
    // why the list below ends with two equal entries.
    EXPECT_EQ(call("corvane_update_chunk", {{"data", " = "}}).value, 4);
    // A rejected chunk changes neither the file nor the count and sends no event.
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TW!u"}}).error, "bad base64");
    EXPECT_EQ(call("corvane_update_install").error, "size mismatch");
    EXPECT_EQ(read_all(folder() / "Setup.EXE"), "ManM");
    ASSERT_TRUE(page("return await until(() => window.__updateEvents.length >= 3);").ok);
    // Percent is rounded: 3 of 8 is 37.5 and shows as 38. Comparing strings rather than parsed
    // objects also pins the key order.
    EXPECT_EQ(events(), json::parse(R"([
        "{\"received\":3,\"total\":8,\"percent\":38}",
        "{\"received\":4,\"total\":8,\"percent\":50}",
        "{\"received\":4,\"total\":8,\"percent\":50}"])"));

    // A second begin with another name: the first file stays, chunks go on.
    ASSERT_TRUE(call("corvane_update_begin", {{"filename", "my setup (2).msi"}}).ok);
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TWFu"}}).value, 3);
    EXPECT_EQ(read_all(folder() / "Setup.EXE"), "ManM");
    EXPECT_EQ(read_all(folder() / "mysetup2.msi"), "Man");
    ASSERT_TRUE(page("return await until(() => window.__updateEvents.length >= 4);").ok);
    EXPECT_EQ(events().back(), R"({"received":3,"total":0,"percent":-1})");

    // A deleted file: the next chunk fails with the OS text, install then
    // finds nothing complete.
    fs::remove(folder() / "mysetup2.msi");
    EXPECT_EQ(call("corvane_update_chunk", {{"data", "TWFu"}}).error,
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(folder() / "mysetup2.msi"));
    EXPECT_EQ(call("corvane_update_install").error, "incomplete download");
}

TEST_F(UpdateCommands, ArgumentErrorsComeFirst) {
    // The cases run from argument parsing to name checks. A missing filename wins over a bad
    // total, and a bad total wins over the odd name "a.exe/"; a null total is accepted, so
    // "...exe" gets as far as the kind check.
    const std::pair<std::string, json> cases[][1] = {
        {{"invalid args `filename` for command `corvane_update_begin`: command corvane_update_begin missing "
          "required key filename",
          {{"command", "corvane_update_begin"}, {"args", {{"total", -1}}}}}},
        {{"invalid args `total` for command `corvane_update_begin`: invalid value: integer `-1`, expected a "
          "non-negative integer up to 18446744073709551615",
          {{"command", "corvane_update_begin"}, {"args", {{"filename", "a.exe/"}, {"total", -1}}}}}},
        {{"invalid args `total` for command `corvane_update_begin`: invalid type: floating point `1.5`, "
          "expected a non-negative integer up to 18446744073709551615",
          {{"command", "corvane_update_begin"}, {"args", {{"filename", "a.exe"}, {"total", 1.5}}}}}},
        {{"invalid args `total` for command `corvane_update_begin`: invalid type: string \"8\", expected a "
          "non-negative integer up to 18446744073709551615",
          {{"command", "corvane_update_begin"}, {"args", {{"filename", "a.exe"}, {"total", "8"}}}}}},
        {{"invalid args `data` for command `corvane_update_chunk`: command corvane_update_chunk missing "
          "required key data",
          {{"command", "corvane_update_chunk"}, {"args", json::object()}}}},
        {{"invalid args `data` for command `corvane_update_chunk`: invalid type: integer `5`, expected a "
          "string",
          {{"command", "corvane_update_chunk"}, {"args", {{"data", 5}}}}}},
        {{"bad installer name", {{"command", "corvane_update_begin"}, {"args", {{"filename", "dl/"}}}}}},
        {{"unsupported installer kind",
          {{"command", "corvane_update_begin"}, {"args", {{"filename", "...exe"}, {"total", nullptr}}}}}},
    };
    // Each row is an array of one pair, so the binding unpacks the row and c is the pair of
    // expected error and request.
    for (const auto& [c] : cases) {
        auto outcome = call(c.second["command"].get<std::string>(), c.second["args"]);
        EXPECT_EQ(outcome.error, c.first) << c.second.dump();
    }
    EXPECT_FALSE(fs::exists(folder() / "a.exe"));
}

TEST_F(UpdateCommands, TheFolderMustBePrivate) {
    const std::string refused = "update folder is not private: " + folder().string();
    const json begin = {{"filename", "Setup.exe"}};
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", folder());
    EXPECT_EQ(call("corvane_update_begin", begin).error, refused);
    // Removes the link itself, not the directory it points to, which the last check still needs.
    fs::remove(folder());
    fs::create_directory(folder());
    // Set explicitly because the umask could strip the group bits from a newly created directory.
    // The mode goes back to 0700 afterwards so that the next refusal can only come from the owner.
    chmod(folder().c_str(), 0770);
    EXPECT_EQ(call("corvane_update_begin", begin).error, refused);
    chmod(folder().c_str(), 0700);
    if (geteuid() == 0) {  // only root can hand the folder to another user
        ASSERT_EQ(chown(folder().c_str(), 65534, 65534), 0);
        EXPECT_EQ(call("corvane_update_begin", begin).error, refused);
        ASSERT_EQ(chown(folder().c_str(), 0, 0), 0);
    }
    EXPECT_TRUE(call("corvane_update_begin", begin).ok);
    // Nothing was written through the symbolic link while it stood in for the folder.
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(UpdateCommands, RefusedInstallersStartNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"exe-unsigned.exe", "installer signature missing"},
        {"msi-tampered.msi", "installer signature invalid"},
        {"exe-stranger.exe", "installer not signed by the publisher"},
        {"exe-foreign-root.exe", "installer not signed by the publisher"},
        {"deb-tampered.deb", "installer signature invalid"},
        {"deb-stranger.deb", "installer not signed by the publisher"},
        {"appimage-unsigned.AppImage", "installer signature missing"},
        {"appimage-tampered.AppImage", "installer signature invalid"},
    };
    // One program takes the whole list, so a refusal must also leave it able to accept the next
    // download.
    for (const auto& [file, text] : cases) {
        Outcome outcome = page("await handOver('/installers/" + file + "', '" + file +
                               "'); return await invoke('corvane_update_install', {});");
        EXPECT_EQ(outcome.error, text) << file;
    }
    // Longer than the roughly 900 ms between a successful install and the exit, so an exit or
    // launch wrongly scheduled by a refusal would show up by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(program_->running());
    EXPECT_FALSE(fs::exists(launch_log()));
}

// One program per kind: each ends after its install.
struct Launch {
    // The served file, the name it is handed over under, and the expected log text, in which PATH
    // stands for the downloaded file's full path.
    std::string file, name, log;
};

class UpdateInstall : public UpdateCommands, public ::testing::WithParamInterface<Launch> {};

TEST_P(UpdateInstall, StartsTheInstallerAndExitsAbout900msAfterTheAnswer) {
    const Launch& launch = GetParam();
    // The page takes the time right after the install answer arrives, and returns it with the path
    // before the program exits.
    Outcome outcome = page("await handOver('/installers/" + launch.file + "', '" + launch.name +
                           "'); const path = await invoke('corvane_update_install', {});"
                           " return [path, Date.now()];");
    ASSERT_TRUE(outcome.ok) << outcome;
    const fs::path path = folder() / launch.name;
    EXPECT_EQ(outcome.value[0], path.string());
    auto status = program_->wait_for_exit(10s);
    // Read from the system clock in milliseconds since the Unix epoch, the same scale as the
    // page's Date.now(), so the two can be subtracted.
    const auto exited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_FALSE(status.is_error()) << status.error().text();
    EXPECT_EQ(status.value(), 0);
    const auto after_answer = exited - outcome.value[1].get<std::int64_t>();
    // The page notes its time slightly after the program answers, so the measured gap can fall a
    // little under 900 ms; the upper bound leaves room for shutdown.
    EXPECT_GE(after_answer, 850) << "ms";
    EXPECT_LE(after_answer, 3000) << "ms";
    std::string log = launch.log;
    // The AppImage log has no PATH and is compared as it stands.
    if (auto at = log.find("PATH"); at != std::string::npos)
        log.replace(at, 4, path.string());
    // The launched process runs on its own and may write its line only after the program has gone.
    ASSERT_TRUE(poll_until([&] { return !read_all(launch_log()).empty(); }, 5s));
    EXPECT_EQ(read_all(launch_log()), log);
}

// The double space after "start" is an empty argument as echo prints it. The AppImage line names
// no launcher, since that file is run directly and writes the log itself.
INSTANTIATE_TEST_SUITE_P(
    EachKind, UpdateInstall,
    ::testing::Values(Launch{"exe-signed.exe", "Setup.EXE", "cmd /C start  PATH /S /UPDATE /R\n"},
                      Launch{"msi-signed.msi", "corvane-setup.msi", "cmd /C start  PATH /S /UPDATE /R\n"},
                      Launch{"deb-signed.deb", "corvane_1.0_all.deb", "xdg-open PATH\n"},
                      Launch{"appimage-signed.AppImage", "Corvane.AppImage", "appimage\n"}),
    [](const auto& info) { return std::to_string(info.index); });

// A temporary directory whose name is not UTF-8: paths come back with U+FFFD.
class UpdateOddTmpdir : public UpdateCommands {
protected:
    // The byte 0xFF can't occur in valid UTF-8, so this name can't be passed to the page
    // unchanged.
    std::string tmpdir_name() override {
        return "t\xff"
               "mp";
    }
};

TEST_F(UpdateOddTmpdir, PathsComeBackWithReplacementCharacters) {
    Outcome begun = call("corvane_update_begin", {{"filename", "Setup.exe"}});
    ASSERT_TRUE(begun.ok) << begun;
    // EF BF BD is U+FFFD in UTF-8. Only the reported path is altered; the next check finds the
    // file under the directory's real bytes.
    EXPECT_EQ(begun.value, (root_ / "t\xEF\xBF\xBDmp/corvane-update/Setup.exe").string());
    EXPECT_TRUE(fs::exists(folder() / "Setup.exe"));
}

}  // namespace
}  // namespace corvane::e2e
