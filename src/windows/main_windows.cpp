// The Windows program's entry. It is a GUI-subsystem program, so it has no console
// of its own; its lines reach whatever standard streams its starter handed it.
// This build has the command-line sign-in options but no window layer.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "signin/options.h"

namespace {

// The arguments as UTF-8; one that is not valid UTF-16 becomes U+FFFD where it
// breaks, so it can never equal an option.
std::vector<std::string> utf8_arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(length > 0 ? static_cast<size_t>(length) : 1, '\0');
        if (length > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
        text.pop_back();
        arguments.push_back(std::move(text));
    }
    if (wide)
        LocalFree(wide);
    return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::vector<std::string> arguments = utf8_arguments();
    if (auto status = corvane::signin::run_signin_options(arguments))
        return *status;
    std::fputs("corvane-analytics: this Windows build has no window layer; only --corvane-signin-state and "
               "--corvane-signout work\n",
               stderr);
    std::fflush(stderr);
    return 1;
}
