// Storage of the shared record in the user's credential store.
//
// On Linux the store is the Secret Service (libsecret): one item of the schema
// "org.freedesktop.Secret.Generic" (its name not matched) with the attributes
// service = the service name and username = the user name; the secret is the
// record's JSON text. On Windows it is the Credential Manager: one generic
// credential with the target name user name + "." + service name, the text as
// UTF-16LE. See keyloft/README.md.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <base/error_or.h>
#include <keyloft/record.h>

namespace keyloft {

// The two names that address the shared credential; every standalone uses the same.
struct CredentialNames {
    std::string service;
    std::string user_name;
};

// {"ir.corvane.desktop.signin", "shared"}.
CredentialNames signin_config_names();

// A stored text larger than this is refused before the store is asked: no valid record
// comes near it, and a huge secret breaks the bus connection.
inline constexpr size_t kMaxStoredTextBytes = 16 * 1024;

// The longest any single call to the credential store may take. A store that does not
// answer in time (a stopped or wedged daemon) is a failure, never a success.
inline constexpr std::chrono::seconds kStoreCallLimit{5};

// One opened credential entry. Failures carry the store's message. Each call asks the
// store afresh; nothing is cached.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // The stored text, or nullopt when there is no entry. A locked or unreachable
    // store is a failure, never "no entry".
    virtual base::ErrorOr<std::optional<std::string>> read_text() = 0;
    // Stores the text, replacing any earlier one.
    virtual base::ErrorOr<void> write_text(std::string_view text) = 0;
    // Removes the entry; success also when there was none.
    virtual base::ErrorOr<void> remove() = 0;
};

// Opens the platform's credential store for the two names (on Linux: connects to the
// Secret Service on the session bus; on Windows nothing is asked before the first
// call). Released when the pointer goes.
base::ErrorOr<std::unique_ptr<RecordStore>> credential_entry(const CredentialNames& names);

// A valid record, nullopt for "no record" (no entry, or a stored text that does not
// decode to a valid record; such a text is left in place), or the store's failure.
base::ErrorOr<std::optional<SharedRecord>> read_record(const CredentialNames& names);
base::ErrorOr<std::optional<SharedRecord>> read_record(RecordStore& store);

// Stores the text unchanged (callers pass SharedRecord::to_json()).
base::ErrorOr<void> write_record(const CredentialNames& names, std::string_view json_text);
base::ErrorOr<void> write_record(RecordStore& store, std::string_view json_text);

// Removes the credential; success also when there was none.
base::ErrorOr<void> delete_record(const CredentialNames& names);
base::ErrorOr<void> delete_record(RecordStore& store);

}  // namespace keyloft
