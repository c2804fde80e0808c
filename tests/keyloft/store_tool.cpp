// A second process on the credential store, for the storage tests:
//   keyloft_store_tool SERVICE USER read|delete
//   keyloft_store_tool SERVICE USER write TEXT
//   keyloft_store_tool SERVICE USER hold   (opens the store, prints "open", waits for a
//                                           line on standard input, runs the main
//                                           context a while as an application would,
//                                           then reads)
// Prints "record USER_ID UPDATED_AT", "none", "ok", or "failure" (exit status 3).
#include <cstdio>
#include <string>

#include <glib.h>

#include <keyloft/storage.h>

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    keyloft::CredentialNames names{argv[1], argv[2]};
    std::string op = argv[3];
    if (op == "hold") {
        auto store = keyloft::credential_entry(names);
        if (store.is_error()) {
            std::puts("failure");
            return 3;
        }
        std::puts("open");
        std::fflush(stdout);
        char line[16];
        (void)std::fgets(line, sizeof line, stdin);
        // GLib acts on a closed bus connection from the main context.
        gint64 until = g_get_monotonic_time() + 300 * 1000;
        while (g_get_monotonic_time() < until) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(10 * 1000);
        }
        auto text = store.value()->read_text();
        std::puts(text.is_error() ? "failure" : "ok");
        return text.is_error() ? 3 : 0;
    }
    if (op == "read") {
        auto record = keyloft::read_record(names);
        if (record.is_error()) {
            std::puts("failure");
            return 3;
        }
        if (!record.value())
            std::puts("none");
        else
            std::printf("record %s %lld\n", record.value()->user_id.c_str(),
                        static_cast<long long>(record.value()->updated_at));
        return 0;
    }
    base::ErrorOr<void> done = base::Error::from_string("usage");
    if (op == "write" && argc == 5)
        done = keyloft::write_record(names, argv[4]);
    else if (op == "delete")
        done = keyloft::delete_record(names);
    else
        return 2;
    std::puts(done.is_error() ? "failure" : "ok");
    return done.is_error() ? 3 : 0;
}
