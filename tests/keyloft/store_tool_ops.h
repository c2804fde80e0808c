// The operations that both platforms' second store process run the same way:
//   read, write TEXT, delete on SERVICE USER.
// Prints "record USER_ID UPDATED_AT", "none", "ok", or "failure" (exit status 3);
// returns 2 for an operation it does not know.
#pragma once

#include <cstdio>
#include <string>

#include <keyloft/storage.h>

namespace keyloft_test {

inline int run_store_op(int argc, char** argv) {
    if (argc < 4)
        return 2;
    keyloft::CredentialNames names{argv[1], argv[2]};
    std::string op = argv[3];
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

}  // namespace keyloft_test
