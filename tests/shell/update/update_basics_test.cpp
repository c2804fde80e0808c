// Names and kinds, base64, percent, progress payload, paths as text and the
// private update folder.
#include "shell/update/base64.h"
#include "shell/update/installer_name.h"
#include "shell/update/path_text.h"
#include "shell/update/progress.h"
#include "shell/update/update_commands.h"
#include "shell/update/update_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::shell::update {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(InstallerName, CleansAndKnowsTheKind) {
    struct Case {
        std::string filename;
        std::optional<std::string> name;  // nullopt: "bad installer name"
        // nullopt beside a name means the name is usable but its kind is not supported. Where the
        // name itself is nullopt, this field is not looked at.
        std::optional<InstallerKind> kind;
    };
    // 124 letters plus ".exe" make 128 bytes, the longest name accepted. The limit applies after
    // cleaning: the row with parentheses starts at 130 bytes and still passes.
    const std::string long_stem(124, 'a');
    const Case cases[] = {
        {"C:\\Users\\me\\Downloads\\Setup.EXE", "Setup.EXE", InstallerKind::Exe},
        {"dl/x\\y/Corvane-1.2_3.msi", "Corvane-1.2_3.msi", InstallerKind::Msi},
        {"my setup (2).msi", "mysetup2.msi", InstallerKind::Msi},
        {"...exe", "exe", std::nullopt},
        {"..corvane.deb..", "corvane.deb", InstallerKind::Deb},
        {"Corvane.AppImage", "Corvane.AppImage", InstallerKind::AppImage},
        {"corvane.tar.gz", "corvane.tar.gz", std::nullopt},
        {"downloads/", std::nullopt, std::nullopt},
        {"downloads\\", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"...", std::nullopt, std::nullopt},
        {"\xD9\x86\xD8\xB5\xD8\xA8.exe", "exe", std::nullopt},  // non-ASCII letters vanish
        {"Ünïcode-setup.exe", "ncode-setup.exe", InstallerKind::Exe},
        {long_stem + ".exe", long_stem + ".exe", InstallerKind::Exe},  // 128 bytes
        {long_stem + "a.exe", std::nullopt, std::nullopt},             // 129 bytes
        {"(" + long_stem + ").exe", long_stem + ".exe", InstallerKind::Exe},
    };
    for (const auto& c : cases) {
        auto name = clean_installer_name(c.filename);
        if (!c.name) {
            ASSERT_TRUE(name.is_error()) << c.filename;
            EXPECT_EQ(name.error().text(), "bad installer name");
            continue;
        }
        ASSERT_FALSE(name.is_error()) << c.filename;
        EXPECT_EQ(name.value(), *c.name) << c.filename;
        // The kind is read from the cleaned name, not the raw one: "..corvane.deb.." ends in dots
        // and shows its extension only once they are gone.
        EXPECT_EQ(installer_kind(name.value()), c.kind) << c.filename;
    }
}

// Each symbol carries six bits. "TQ" is 010011 010000: the first eight bits are 0x4D, "M", and the
// other four are spare. "TR==" differs only in those spare bits, so it gives "M" too. A lone "T"
// holds six bits, too few for a byte.
TEST(UpdateBase64, DecodesLenientlyAndRefusesForeignBytes) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;  // nullopt: refused
    };
    const Case cases[] = {
        {"TWFu", "Man"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"TQ==junk", "M"},
        {"TQ=!", "M"},  // nothing after the first '=' is read
        {"TWF u", "Man"},
        {"\tT\nW\rF u ", "Man"},
        {"TW!u", std::nullopt},
        {"TWFu-", std::nullopt},
        {"TWFu_", std::nullopt},
        {std::string("TW\0u", 4), std::nullopt},
        {"T", ""},  // a lone symbol gives nothing
        {"TWFuT", "Man"},
        {"TWE", "Ma"},
        {"TR==", "M"},  // spare bits are dropped unchecked
        {"", ""},
        {"====", ""},
        {"   ", ""},
        {"/+/+", "\xff\xef\xfe"},
    };
    for (const auto& c : cases) {
        // The buffer starts with one byte to show that decoding appends and that a refusal leaves
        // the buffer as it was. "TWFu-" is the telling row: three good bytes come before the
        // foreign symbol, and none of them may stay behind.
        std::vector<std::uint8_t> out{'x'};
        bool ok = decode_base64(c.text, out);
        EXPECT_EQ(ok, c.bytes.has_value()) << c.text;
        EXPECT_EQ(bytes_text(out), "x" + c.bytes.value_or("")) << c.text;
    }
}

TEST(UpdateBase64, DecodesTheRfc4648Vectors) {
    std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/vectors/rfc4648.json");
    ASSERT_TRUE(file) << "tests/data/vectors/rfc4648.json";
    auto vectors = nlohmann::json::parse(file).at("encodings").at("base64");
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(vectors.empty());
    for (const auto& vector : vectors) {
        std::vector<std::uint8_t> out;
        // The vectors describe encoding, so they are used backwards here: "output" is fed in and
        // "input" is expected.
        const auto encoded = vector.at("output").get<std::string>();
        ASSERT_TRUE(decode_base64(encoded, out)) << encoded;
        EXPECT_EQ(bytes_text(out), vector.at("input").get<std::string>()) << encoded;
    }
}

TEST(UpdateProgress, PercentRoundsHalvesUpAndCapsAt100) {
    struct Case {
        std::uint64_t received, total;
        std::int32_t percent;
    };
    // 1 of 8 is 12.5 and becomes 13, 1 of 200 is 0.5 and becomes 1, and 1 of 201 falls just below
    // a half and becomes 0. A total of zero means unknown and gives -1, whatever was received. The
    // last row has the largest 64-bit count, for which a plain multiplication by 100 would
    // overflow.
    const Case cases[] = {
        {1, 8, 13}, {7, 8, 88},  {4, 3, 100}, {5, 0, -1},  {0, 0, -1},
        {0, 8, 0},  {1, 200, 1}, {1, 201, 0}, {8, 8, 100}, {~0ull, 1, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
    // The comparison covers key order as well. A default nlohmann object sorts its keys and would
    // print percent first.
    EXPECT_EQ(progress_json({512, 2048, 25}).dump(), R"({"received":512,"total":2048,"percent":25})");
}

TEST(UpdatePathText, ReplacesInvalidUtf8) {
    EXPECT_EQ(path_text("/tmp/ok/Setup.exe"), "/tmp/ok/Setup.exe");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape. The stray byte and the cut-off three-byte sequence each become one U+FFFD,
    // whose bytes are EF BF BD.
    EXPECT_EQ(path_text("/tmp/a\xff"
                        "b/\xE2\x82/x.deb"),
              "/tmp/a\xEF\xBF\xBD"
              "b/\xEF\xBF\xBD/x.deb");
    // dump() throws on invalid UTF-8 by default, so this shows that the replaced text can be sent
    // as JSON.
    EXPECT_NO_THROW(nlohmann::json(path_text("/tmp/\xC0\xAF")).dump());
}

// Member order matters: temp_ must exist before the other two are initialised from its path.
// Destruction runs the other way, so TMPDIR is restored before the folder is deleted.
class UpdateFolder : public ::testing::Test {
protected:
    TempDir temp_;
    // "deeper/tmp" does not exist yet, so preparing the update folder has to create its parents
    // too.
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string() + "/deeper/tmp"};
    std::filesystem::path folder_ = temp_.path() / "deeper/tmp/corvane-update";
};

TEST_F(UpdateFolder, IsCreatedPrivateWithItsParents) {
    auto folder = prepare_update_folder();
    ASSERT_FALSE(folder.is_error()) << folder.error().text();
    EXPECT_EQ(folder.value(), folder_);
    struct stat status {};
    ASSERT_EQ(stat(folder_.c_str(), &status), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_FALSE(prepare_update_folder().is_error());  // and accepted again
}

TEST_F(UpdateFolder, RefusesOneThatIsNotPrivate) {
    const std::string refused = "update folder is not private: " + folder_.string();
    // Only the parents are made, which keeps the folder's own name free for the symbolic link
    // below.
    std::filesystem::create_directories(folder_.parent_path());
    const auto elsewhere = temp_.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);

    std::filesystem::create_directory_symlink(elsewhere, folder_);
    EXPECT_EQ(prepare_update_folder().error().text(), refused) << "symbolic link";
    std::filesystem::remove(folder_);

    std::filesystem::create_directory(folder_);
    // Each of these modes lets the group or others write; 0720 adds nothing but that one bit for
    // the group. They are set with chmod because the umask does not affect it.
    for (mode_t mode : {0770, 0707, 0720}) {
        chmod(folder_.c_str(), mode);
        EXPECT_EQ(prepare_update_folder().error().text(), refused) << std::oct << mode;
    }
    chmod(folder_.c_str(), 0700);
    // Owned by another user (the tests run as root, which may hand it over).
    if (geteuid() == 0) {
        // The mode is 0700 at this point, so only the owner can be the reason for the refusal.
        ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
        EXPECT_EQ(prepare_update_folder().error().text(), refused) << "foreign owner";
        ASSERT_EQ(chown(folder_.c_str(), 0, 0), 0);
    }
    // With mode and owner put right the same folder is accepted, so a refusal leaves no lasting
    // mark.
    EXPECT_FALSE(prepare_update_folder().is_error());

    // Begin refuses it too, and a link planted under the installer's name is
    // not followed.
    UpdateSlot slot;
    chmod(folder_.c_str(), 0777);
    EXPECT_EQ(update_begin(slot, "Setup.exe", std::nullopt).error().text(), refused);
    chmod(folder_.c_str(), 0700);
    // The link's target does not exist, so an open that followed the link would create it, and the
    // check below would find it.
    std::filesystem::create_symlink(elsewhere / "target", folder_ / "Setup.exe");
    EXPECT_EQ(update_begin(slot, "Setup.exe", std::nullopt).error().text(),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "target"));
    // Neither failed begin may leave a path in the slot, or later chunks would have a file to go
    // to.
    EXPECT_EQ(slot.lock().release_value()->path, std::nullopt);
}

// Begin and chunk on the slot itself: the sequence rules without a page.
TEST_F(UpdateFolder, BeginAndChunksFollowTheSequenceRules) {
    UpdateSlot slot;
    // No download has begun either, so this error shows that the text is decoded before the slot's
    // state is looked at.
    EXPECT_EQ(append_chunk(slot, "TW!u").error().text(), "bad base64");
    EXPECT_EQ(append_chunk(slot, "TWFu").error().text(), "no download in progress");
    EXPECT_EQ(update_begin(slot, "x.zip", 3).error().text(), "unsupported installer kind");

    auto first = update_begin(slot, "dl\\First.deb", 8);
    ASSERT_FALSE(first.is_error()) << first.error().text();
    EXPECT_EQ(first.value(), (folder_ / "First.deb").string());
    // Three of the declared 8 bytes are 37.5 percent, rounded up to 38. The next chunk adds one
    // byte, so received counts the whole download and not the last chunk.
    auto progress = append_chunk(slot, "TWFu");
    ASSERT_FALSE(progress.is_error());
    EXPECT_EQ(progress.value().received, 3u);
    EXPECT_EQ(progress.value().percent, 38);
    EXPECT_EQ(append_chunk(slot, "TQ==").value().received, 4u);
    EXPECT_EQ(append_chunk(slot, " == ").value().received, 4u);  // empty: count unchanged
    EXPECT_EQ(append_chunk(slot, "TW!u").error().text(), "bad base64");

    // A second begin leaves the first file; chunks go to the new one.
    ASSERT_FALSE(update_begin(slot, "Second.deb", std::nullopt).is_error());
    // Without a declared total there is nothing to divide by, so percent is -1 while the bytes are
    // still written.
    auto unknown = append_chunk(slot, "TWFu");
    EXPECT_EQ(unknown.value().percent, -1);
    // "Man" and "M" came from the two good chunks. The refused chunk left nothing in the file, nor
    // did the chunk sent after the second begin.
    EXPECT_EQ(temp_.read_file("deeper/tmp/corvane-update/First.deb"), "ManM");
    EXPECT_EQ(temp_.read_file("deeper/tmp/corvane-update/Second.deb"), "Man");

    // A begin with the same name empties it; a deleted file is not made again.
    ASSERT_FALSE(update_begin(slot, "First.deb", 0).is_error());
    EXPECT_EQ(std::filesystem::file_size(folder_ / "First.deb"), 0u);
    append_chunk(slot, "TWFu").value();
    std::filesystem::remove(folder_ / "First.deb");
    // The error shows that a chunk opens the file by its path without creating it. The count stays
    // at 3 below because a failed write adds nothing.
    EXPECT_EQ(append_chunk(slot, "TWFu").error().text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "First.deb"));
    EXPECT_EQ(slot.lock().release_value()->received, 3u);
}

}  // namespace
}  // namespace corvane::shell::update
