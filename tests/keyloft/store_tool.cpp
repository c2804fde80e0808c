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

#include "store_tool_ops.h"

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
    return keyloft_test::run_store_op(argc, argv);
}
