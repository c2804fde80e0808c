// The storage calls that every platform's record store shares.
#include <keyloft/storage.h>

namespace keyloft {

CredentialNames signin_config_names() {
    return {"ir.corvane.desktop.signin", "shared"};
}

base::ErrorOr<std::optional<SharedRecord>> read_record(RecordStore& store) {
    auto text = TRY(store.read_text());
    if (!text)
        return std::optional<SharedRecord>();
    // Another program of the user may have written anything here; it only counts
    // when it decodes to a valid record, and it is left as it is otherwise.
    return decode_record(*text);
}

base::ErrorOr<std::optional<SharedRecord>> read_record(const CredentialNames& names) {
    auto store = TRY(credential_entry(names));
    return read_record(*store);
}

base::ErrorOr<void> write_record(RecordStore& store, std::string_view json_text) {
    return store.write_text(json_text);
}

base::ErrorOr<void> write_record(const CredentialNames& names, std::string_view json_text) {
    // Checked before the store is asked: a huge secret breaks the bus connection.
    if (json_text.size() > kMaxStoredTextBytes)
        return base::Error::from_string("the text is too large for the credential store");
    auto store = TRY(credential_entry(names));
    return store->write_text(json_text);
}

base::ErrorOr<void> delete_record(RecordStore& store) {
    return store.remove();
}

base::ErrorOr<void> delete_record(const CredentialNames& names) {
    auto store = TRY(credential_entry(names));
    return store->remove();
}

}  // namespace keyloft
