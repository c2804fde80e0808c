// The record store on the Windows Credential Manager: one generic credential per pair
// of names, the secret text as UTF-16LE without a terminator, as Windows' own
// credential tools show a generic password. See keyloft/README.md.
#include <keyloft/storage.h>

// windows.h first: wincred.h needs its types.
#include <windows.h>

#include <wincred.h>

#include <cstring>

#include <base/windows/wide_text.h>

namespace keyloft {
namespace {

// Windows refuses a credential blob above 5 * 512 bytes. mingw's header says 512 and
// Wine takes more, so the limit is checked here, before the store is asked.
constexpr size_t kMaxBlobBytes = 2560;

class CredentialManagerStore final : public RecordStore {
public:
    static base::ErrorOr<std::unique_ptr<RecordStore>> open(const CredentialNames& names) {
        auto target = base::windows::to_wide(names.user_name + "." + names.service);
        auto user = base::windows::to_wide(names.user_name);
        if (!target || !user)
            return base::Error::from_string("the credential names are not valid UTF-8");
        return std::unique_ptr<RecordStore>(new CredentialManagerStore(std::move(*target), std::move(*user)));
    }

    base::ErrorOr<std::optional<std::string>> read_text() override {
        CREDENTIALW* credential = nullptr;
        if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return std::optional<std::string>();
            return base::Error::from_string(base::windows::error_text("the credential store", code));
        }
        std::optional<std::string> text;
        DWORD size = credential->CredentialBlobSize;
        if (size % 2 == 0) {
            std::wstring wide(size / 2, L'\0');
            if (size > 0)
                std::memcpy(wide.data(), credential->CredentialBlob, size);
            text = base::windows::to_utf8(wide);
        }
        CredFree(credential);
        // A blob that is no UTF-16 text is no record; it stays where it is.
        return std::optional<std::string>(text.value_or(std::string()));
    }

    base::ErrorOr<void> write_text(std::string_view text) override {
        auto wide = base::windows::to_wide(text);
        if (!wide)
            return base::Error::from_string("the text is not valid UTF-8");
        size_t blob_bytes = wide->size() * sizeof(wchar_t);
        if (blob_bytes > kMaxBlobBytes)
            return base::Error::from_string("the text is too large for the credential store");
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_.data();
        credential.UserName = user_.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob_bytes);
        credential.CredentialBlob = reinterpret_cast<BYTE*>(wide->data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0))
            return base::Error::from_string(
                base::windows::error_text("the credential store", GetLastError()));
        return {};
    }

    base::ErrorOr<void> remove() override {
        if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD code = GetLastError();
            if (code != ERROR_NOT_FOUND)
                return base::Error::from_string(base::windows::error_text("the credential store", code));
        }
        return {};
    }

private:
    CredentialManagerStore(std::wstring target, std::wstring user)
        : target_(std::move(target)), user_(std::move(user)) {}

    std::wstring target_;
    std::wstring user_;
};

}  // namespace

base::ErrorOr<std::unique_ptr<RecordStore>> credential_entry(const CredentialNames& names) {
    return CredentialManagerStore::open(names);
}

}  // namespace keyloft
