// corvane-analytics.exe under Wine: its resources and subsystem, and the sign-in
// options as processes with the real Credential Manager.
#include <keyloft/lock.h>
#include <keyloft/record.h>
#include <keyloft/storage.h>

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

#include "win_test_support.h"

namespace {

namespace fs = std::filesystem;
using win_test::EnvScope;
using win_test::RunResult;
using win_test::TempDir;

// Two steps up from the test program's folder and down again: from X/tests/windows this gives
// X/src/windows. It is set during static initialisation, so program_dir() has to work before main
// runs.
const fs::path kProgram =
    win_test::program_dir().parent_path().parent_path() / "src" / "windows" / "corvane-analytics.exe";

RunResult program(std::vector<std::wstring> args) {
    return win_test::run(kProgram, args);
}

// The program file, loaded as data only.
class ProgramImage {
public:
    // Loading as a data file runs no code of the program and resolves no imports, but its
    // resources can still be read.
    ProgramImage() : module_(LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~ProgramImage() {
        if (module_)
            FreeLibrary(module_);
    }
    // The type and name may be strings or MAKEINTRESOURCE numbers. A missing resource gives an
    // empty string, which the callers' checks on size or content then report.
    std::string resource(const wchar_t* type, const wchar_t* name) const {
        HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module_, found);
        // LockResource points into the loaded module, so the bytes are copied out to stay valid
        // after FreeLibrary.
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found));
    }
    bool loaded() const { return module_ != nullptr; }

private:
    // Null when loading failed; tests check loaded() before they ask for resources.
    HMODULE module_;
};

TEST(ProgramFile, IsAGuiProgramWithTheConfiguredResources) {
    // Binary mode keeps the bytes and offsets as they are on disk; text mode would change line
    // ends.
    std::ifstream in(kProgram, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x200u);
    // The four bytes at 0x3c of the DOS header hold the file offset of the PE headers. The size
    // check above keeps this read inside the buffer.
    auto pe = *reinterpret_cast<const uint32_t*>(bytes.data() + 0x3c);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + pe);
    EXPECT_EQ(headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    ProgramImage image;
    ASSERT_TRUE(image.loaded());
    // Icon group 32512: seven images of 16 to 256 pixels, 32 bits each.
    std::string group = image.resource(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), 6u);
    // An icon group starts with a 6-byte header whose last two bytes are the count, followed by 14
    // bytes for each image: 6 + 14 * 7 = 104 bytes in all.
    uint16_t count = *reinterpret_cast<const uint16_t*>(group.data() + 4);
    ASSERT_EQ(count, 7);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const uint8_t*>(group.data() + 6 + 14 * i);
        // The width is a single byte, which cannot hold 256, so the format writes 0 for it. Bytes
        // 6 and 7 are the bit depth, low byte first.
        EXPECT_EQ(entry[0] == 0 ? 256 : entry[0], sizes[i]);
        EXPECT_EQ(entry[6] | (entry[7] << 8), 32);
    }
    std::string manifest = image.resource(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, MAKEINTRESOURCEW(1));
    // This check also gives the two below their worth: a missing manifest would be an empty
    // string, in which nothing is found, and would fail here.
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string::npos);
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into info, so info must outlive fixed and the strings read
    // below.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two version parts, the first in the high word: 1 and 0 here, 2 and 0 in the
    // next, together 1.0.2.0.
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, (2u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT));
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"Corvane Ltd."},      {L"FileDescription", L"Corvane-analytics"},
        {L"ProductName", L"Corvane-analytics"}, {L"FileVersion", L"1.0.2"},
        {L"ProductVersion", L"1.0.2"},
    };
    for (const auto& [name, value] : strings) {
        wchar_t* text = nullptr;
        // The block name is the language and code page in hex: language 0000 and code page 04b0,
        // which is 1200, Unicode.
        std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
        ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
            << name;
        EXPECT_EQ(std::wstring(text), value);
    }
}

TEST(ProgramFile, WithoutAnOptionSaysThereIsNoWindow) {
    RunResult run = program({L"https://app.corvane.test/"});
    EXPECT_NE(run.status, 0u);
    EXPECT_EQ(run.out,
              "corvane-analytics: this Windows build has no window layer; only --corvane-signin-state and "
              "--corvane-signout work\n");
}

// The options with the real credential names, in a sign-in directory of the test's own.
class SigninOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in this process so that the programs started later inherit it. The credential is
        // outside this directory and outlives a process, so a record left by an interrupted run is
        // deleted first.
        env_.set(L"CORVANE_SIGNIN_DIR", tmp_.path().c_str());
        ASSERT_FALSE(keyloft::delete_record(keyloft::signin_config_names()).is_error());
    }
    void TearDown() override { (void)keyloft::delete_record(keyloft::signin_config_names()); }

    static void store_record() {
        auto record = keyloft::SharedRecord::create("user-1", "refresh-token-0123456789");
        ASSERT_TRUE(record);
        ASSERT_FALSE(keyloft::write_record(keyloft::signin_config_names(), record->to_json()).is_error());
    }
    // A failed read counts as no record, just like an empty store.
    static bool has_record() {
        auto record = keyloft::read_record(keyloft::signin_config_names());
        return !record.is_error() && record.value().has_value();
    }

    // Members are destroyed in reverse order, so the environment scope ends before the directory
    // it names.
    TempDir tmp_{L"corvane-options"};
    EnvScope env_;
};

TEST_F(SigninOptions, StateAndSignOut) {
    EXPECT_EQ(program({L"--corvane-signin-state"}).out, "shared sign-in: signed out\n");
    RunResult none = program({L"--corvane-signout"});
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.out, "shared sign-in: signed out (no record)\n");
    // Signing out writes the marker even when there was no record. Finding it here also shows that
    // the program used the test's own directory.
    int64_t first_marker = keyloft::read_signed_out_at(tmp_.path());
    EXPECT_GT(first_marker, 0);

    store_record();
    // The option is recognised between arguments that mean nothing to the program.
    RunResult state = program({L"x", L"--corvane-signin-state", L"y"});
    EXPECT_EQ(state.status, 0u);
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");
    // Both: only the state query runs.
    EXPECT_EQ(program({L"--corvane-signout", L"--corvane-signin-state"}).out, "shared sign-in: signed in\n");
    // The record is still there, so the sign-out named in the same command did not run.
    EXPECT_TRUE(has_record());
    EXPECT_EQ(program({L"--CORVANE-SIGNOUT"}).status, 1u);  // not an option: no window either

    RunResult removed = program({L"--corvane-signout"});
    EXPECT_EQ(removed.status, 0u);
    EXPECT_EQ(removed.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_FALSE(has_record());
    // Strictly greater, which holds even if both sign-outs fall in one millisecond, because a new
    // marker is at least the old one plus 1.
    EXPECT_GT(keyloft::read_signed_out_at(tmp_.path()), first_marker);
}

TEST_F(SigninOptions, SignOutWithAFreshForeignLockIsBusy) {
    store_record();
    // The temporary stream closes at the end of the statement, so the lock file is complete, and
    // only just written, when the program starts.
    std::ofstream(tmp_.path() / "device.lock") << "4242\n";
    RunResult busy = program({L"--corvane-signout"});
    EXPECT_EQ(busy.status, 2u);
    EXPECT_EQ(busy.out, "shared sign-in: sign-out failed (busy)\n");
    // A sign-out that cannot get the lock must leave the record alone, and status 2 sets it apart
    // from the 1 given for an unknown option.
    EXPECT_TRUE(has_record());
}

}  // namespace
