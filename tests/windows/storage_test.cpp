// The record store on the Credential Manager under Wine, a second process included.
#include <keyloft/storage.h>

#include <windows.h>

#include <wincred.h>

#include <cstring>

#include <gtest/gtest.h>

#include "win_test_support.h"

namespace {

using keyloft::CredentialNames;
using keyloft::SharedRecord;
using win_test::widen;

const std::string kToken = "abcdefghijklmnop+/=~";

// Names of their own for each test, so that tests do not see each other's credentials.
CredentialNames test_names() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return {std::string("keyloft.test.") + info->name(), "shared"};
}

std::wstring target_of(const CredentialNames& names) {
    return widen(names.user_name + "." + names.service);
}

win_test::RunResult tool(const CredentialNames& names, std::vector<std::wstring> args) {
    args.insert(args.begin(), {widen(names.service), widen(names.user_name)});
    return win_test::run(win_test::program_dir() / L"win_store_tool.exe", args);
}

// Stores a blob as another program of the user might have.
void store_blob(const CredentialNames& names, const void* bytes, DWORD size) {
    std::wstring target = target_of(names);
    std::wstring user = widen(names.user_name);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = size;
    credential.CredentialBlob = static_cast<BYTE*>(const_cast<void*>(bytes));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

// The stored blob, or nothing when there is no credential.
std::optional<std::string> stored_blob(const CredentialNames& names, std::wstring* user_name = nullptr) {
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(target_of(names).c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return std::nullopt;
    std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
    if (user_name)
        *user_name = credential->UserName ? credential->UserName : L"";
    CredFree(credential);
    return blob;
}

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

TEST(CredentialManager, NamesAreTheSharedOnes) {
    CredentialNames names = keyloft::signin_config_names();
    EXPECT_EQ(names.service, "ir.corvane.desktop.signin");
    EXPECT_EQ(names.user_name, "shared");
    EXPECT_EQ(target_of(names), L"shared.ir.corvane.desktop.signin");
}

TEST(CredentialManager, WriteReadReplaceDeleteAcrossProcesses) {
    CredentialNames names = test_names();
    auto nothing = keyloft::read_record(names);
    ASSERT_FALSE(nothing.is_error()) << nothing.error().text();
    EXPECT_FALSE(nothing.value());

    SharedRecord first{1, "user-1", kToken, 1000};
    ASSERT_FALSE(keyloft::write_record(names, first.to_json()).is_error());
    // One generic credential: target "user.service", the user name, the text as
    // UTF-16LE without a terminator.
    std::wstring user;
    EXPECT_EQ(stored_blob(names, &user), utf16le(first.to_json()));
    EXPECT_EQ(user, L"shared");
    auto read = keyloft::read_record(names);
    ASSERT_FALSE(read.is_error()) << read.error().text();
    ASSERT_TRUE(read.value());
    EXPECT_EQ(*read.value(), first);

    SharedRecord second{1, "user-2", kToken + "x", -5};
    ASSERT_FALSE(keyloft::write_record(names, second.to_json()).is_error());
    ASSERT_FALSE(keyloft::write_record(names, second.to_json()).is_error());
    auto other = tool(names, {L"read"});
    EXPECT_EQ(other.status, 0u);
    EXPECT_EQ(other.out, "record user-2 -5\n");

    ASSERT_FALSE(keyloft::delete_record(names).is_error());
    EXPECT_FALSE(stored_blob(names));
    EXPECT_EQ(tool(names, {L"read"}).out, "none\n");
    EXPECT_FALSE(keyloft::delete_record(names).is_error());  // twice: still success

    // Written by another process, read here.
    EXPECT_EQ(tool(names, {L"write", widen(first.to_json())}).out, "ok\n");
    read = keyloft::read_record(names);
    ASSERT_FALSE(read.is_error());
    ASSERT_TRUE(read.value());
    EXPECT_EQ(*read.value(), first);
    EXPECT_EQ(tool(names, {L"delete"}).out, "ok\n");
    EXPECT_FALSE(stored_blob(names));
}

// Windows refuses a blob over 2,560 bytes; Wine would take it, so the library checks.
// UTF-16 makes every blob even: 2,562 bytes is the first size over the limit.
TEST(CredentialManager, BlobLimitIsCheckedBeforeTheStore) {
    CredentialNames names = test_names();
    auto store = keyloft::credential_entry(names);
    ASSERT_FALSE(store.is_error());
    std::string at_limit(1280, 'a');
    ASSERT_FALSE(store.value()->write_text(at_limit).is_error());
    EXPECT_EQ(stored_blob(names)->size(), 2560u);
    auto over = store.value()->write_text(at_limit + "b");
    ASSERT_TRUE(over.is_error());
    EXPECT_EQ(over.error().text(), "the text is too large for the credential store");
    // Two bytes of UTF-8, one UTF-16 unit: the limit counts the blob, not the text.
    std::string wide_at_limit;
    for (int i = 0; i < 1280; ++i)
        wide_at_limit += "\xd8\xa7";
    EXPECT_FALSE(store.value()->write_text(wide_at_limit).is_error());
    auto text = store.value()->read_text();
    ASSERT_FALSE(text.is_error());
    EXPECT_EQ(text.value(), wide_at_limit);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

TEST(CredentialManager, InvalidStoredTextReadsAsNoRecordAndStays) {
    CredentialNames names = test_names();
    std::string bad_version =
        utf16le(R"({"v":2,"user_id":"u","refresh_token":")" + kToken + R"(","updated_at":1})");
    std::string odd = "{\"";  // no UTF-16 text at all
    std::string lone_surrogate("\x00\xd8", 2);
    for (const std::string& blob : {bad_version, odd, lone_surrogate, utf16le("")}) {
        store_blob(names, blob.data(), static_cast<DWORD>(blob.size()));
        auto read = keyloft::read_record(names);
        ASSERT_FALSE(read.is_error()) << read.error().text();
        EXPECT_FALSE(read.value());
        EXPECT_EQ(stored_blob(names), blob);  // left in place
    }
    SharedRecord record{1, "u", kToken, 7};
    ASSERT_FALSE(keyloft::write_record(names, record.to_json()).is_error());
    EXPECT_EQ(*keyloft::read_record(names).value(), record);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

}  // namespace
