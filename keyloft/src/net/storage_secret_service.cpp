// The record store on the freedesktop Secret Service, through libsecret.
//
// libsecret's simple password calls report a locked item as missing and a failed
// clear as success, so this store uses the search interface and checks each item's
// lock itself. It never asks for an unlock: a prompt would block a headless caller.
#include <keyloft/storage.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <base/gobject.h>
#include <base/thread_name.h>

#include "library_thread.h"

namespace keyloft {
namespace {

const SecretSchema* shared_schema() {
    // Matching on the schema name would miss items that other tools wrote
    // (secret-tool writes no xdg:schema), so only the two attributes select.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

constexpr const char* kItemLabel = "Corvane shared sign-in";

base::Error take_error(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    // Only the call limit cancels a call.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        text = "the credential store did not answer within " + std::to_string(kStoreCallLimit.count()) + " s";
    if (error)
        g_error_free(error);
    return base::Error::from_string(std::move(text));
}

// The time limit of one call: a cancellable that a timer thread cancels once
// kStoreCallLimit has passed. Without it a stopped daemon holds each call for the
// bus's own time-out (25 s), and the caller holds the device lock meanwhile. Made as
// a temporary in the call's own expression (`CallLimit().cancellable()`), it lives
// exactly as long as the call.
class CallLimit {
public:
    CallLimit() {
        // Without a timer the call would have no limit: it fails at once instead.
        if (!start_library_thread(timer_, [this] { run(); }))
            g_cancellable_cancel(cancellable_.get());
    }
    ~CallLimit() {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (timer_.joinable())
            timer_.join();
    }
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }

private:
    void run() {
        base::set_current_thread_name("store-limit");
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, kStoreCallLimit, [this] { return done_; }))
            g_cancellable_cancel(cancellable_.get());
    }

    base::GObjectRef<GCancellable> cancellable_ = base::GObjectRef<GCancellable>::adopt(g_cancellable_new());
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread timer_;
};

// The matching items, newest first.
struct ItemList {
    std::vector<base::GObjectRef<SecretItem>> items;

    // Takes over a search result: its items and the list itself.
    void adopt(GList* list) {
        for (GList* at = list; at; at = at->next)
            items.push_back(base::GObjectRef<SecretItem>::adopt(static_cast<SecretItem*>(at->data)));
        g_list_free(list);
    }

    SecretItem* newest() const {
        SecretItem* best = nullptr;
        for (auto& owned : items) {
            SecretItem* item = owned.get();
            if (!best || secret_item_get_modified(item) > secret_item_get_modified(best) ||
                (secret_item_get_modified(item) == secret_item_get_modified(best) &&
                 secret_item_get_created(item) > secret_item_get_created(best)))
                best = item;
        }
        return best;
    }
};

class SecretServiceStore final : public RecordStore {
public:
    static base::ErrorOr<std::unique_ptr<RecordStore>> open(const CredentialNames& names) {
        GError* error = nullptr;
        auto connection = base::GObjectRef<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, CallLimit().cancellable(), &error));
        if (!connection)
            return take_error(error, "no session bus");
        // GLib ends the whole process with SIGTERM when the shared session bus
        // connection closes; losing the credential store must not do that.
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        if (g_dbus_connection_is_closed(connection.get()))
            return base::Error::from_string("the session bus connection is closed");
        // A new service proxy each time, not libsecret's cached one, so that nothing
        // outlives the operation.
        auto service = base::GObjectRef<SecretService>::adopt(secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, CallLimit().cancellable(), &error));
        if (!service)
            return take_error(error, "no Secret Service");
        return std::unique_ptr<RecordStore>(
            new SecretServiceStore(names, std::move(connection), std::move(service)));
    }

    ~SecretServiceStore() override = default;

    base::ErrorOr<std::optional<std::string>> read_text() override {
        ItemList found;
        TRY(search(found, SECRET_SEARCH_LOAD_SECRETS));
        SecretItem* item = found.newest();
        if (!item)
            return std::optional<std::string>();
        if (secret_item_get_locked(item))
            return locked_error();
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            return base::Error::from_string("the credential store gave no secret");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(text));
    }

    base::ErrorOr<void> write_text(std::string_view text) override {
        if (text.size() > kMaxStoredTextBytes)
            return base::Error::from_string("the text is too large for the credential store");
        ItemList found;
        TRY(search(found, SECRET_SEARCH_NONE));
        SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
        GError* error = nullptr;
        SecretItem* newest = found.newest();
        bool stored;
        if (newest) {
            if (secret_item_get_locked(newest)) {
                secret_value_unref(value);
                return locked_error();
            }
            stored = secret_item_set_secret_sync(newest, value, CallLimit().cancellable(), &error);
        } else {
            GHashTable* attributes = make_attributes();
            stored = secret_service_store_sync(service_.get(), shared_schema(), attributes,
                                               SECRET_COLLECTION_DEFAULT, kItemLabel, value,
                                               CallLimit().cancellable(), &error);
            g_hash_table_unref(attributes);
        }
        secret_value_unref(value);
        if (!stored)
            return take_error(error, "the credential store refused the text");
        // Duplicates (items with further attributes) would shadow nothing once the
        // newest holds the text, but they keep an old secret; remove them.
        for (auto& item : found.items) {
            if (item.get() != newest && !secret_item_get_locked(item.get()))
                secret_item_delete_sync(item.get(), CallLimit().cancellable(), nullptr);
        }
        return {};
    }

    base::ErrorOr<void> remove() override {
        ItemList found;
        TRY(search(found, SECRET_SEARCH_NONE));
        for (auto& item : found.items) {
            if (secret_item_get_locked(item.get()))
                return locked_error();
        }
        for (auto& item : found.items) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(item.get(), CallLimit().cancellable(), &error))
                return take_error(error, "the credential store did not delete the record");
        }
        return {};
    }

private:
    SecretServiceStore(const CredentialNames& names, base::GObjectRef<GDBusConnection> connection,
                       base::GObjectRef<SecretService> service)
        : names_(names), connection_(std::move(connection)), service_(std::move(service)) {}

    static base::Error locked_error() { return base::Error::from_string("the credential store is locked"); }

    GHashTable* make_attributes() const {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            const_cast<char*>(names_.service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("username"),
                            const_cast<char*>(names_.user_name.c_str()));
        return attributes;
    }

    // Locked items are listed too (SECRET_SEARCH_ALL) so that a lock is reported as a
    // failure instead of looking like "no entry". No SECRET_SEARCH_UNLOCK: no prompt.
    base::ErrorOr<void> search(ItemList& found, SecretSearchFlags extra) {
        GHashTable* attributes = make_attributes();
        GError* error = nullptr;
        found.adopt(secret_service_search_sync(service_.get(), shared_schema(), attributes,
                                               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra),
                                               CallLimit().cancellable(), &error));
        g_hash_table_unref(attributes);
        if (error)
            return take_error(error, "credential store search failed");
        return {};
    }

    CredentialNames names_;
    base::GObjectRef<GDBusConnection> connection_;
    base::GObjectRef<SecretService> service_;
};

}  // namespace

base::ErrorOr<std::unique_ptr<RecordStore>> credential_entry(const CredentialNames& names) {
    return SecretServiceStore::open(names);
}

}  // namespace keyloft
