// Runs one sign-in operation in a process of its own, for tests that need a
// separate process (its standard error, its own session bus):
//   keyloft_signin_tool mint DIR ACCESS_TOKEN | adopt DIR TICKET | forget DIR
// Prints the outcome on standard output: "ok", "true", "false" or the code text.
#include <keyloft/operations.h>

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string_view operation = argv[1];
    std::filesystem::path dir = argv[2];
    std::string outcome;
    if (operation == "mint" && argc == 4) {
        auto result = keyloft::mint_blocking(dir, argv[3]);
        outcome = result.is_error() ? result.error().code_text() : "ok";
    } else if (operation == "adopt" && argc == 4) {
        auto result = keyloft::adopt_blocking(dir, argv[3]);
        outcome = result.is_error() ? result.error().code_text() : "ok";
    } else if (operation == "forget" && argc == 3) {
        auto result = keyloft::forget_blocking(dir);
        outcome = result.is_error() ? result.error().code_text() : (result.value() ? "true" : "false");
    } else {
        return 2;
    }
    std::printf("%s\n", outcome.c_str());
    return 0;
}
