// A second process on the Credential Manager, for the storage tests:
//   win_store_tool SERVICE USER read|delete
//   win_store_tool SERVICE USER write TEXT
// Prints "record USER_ID UPDATED_AT", "none", "ok", or "failure" (exit status 3).
#include "../keyloft/store_tool_ops.h"

int main(int argc, char** argv) {
    return keyloft_test::run_store_op(argc, argv);
}
