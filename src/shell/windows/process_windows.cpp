// Child processes on Windows. Every child gets CREATE_NO_WINDOW, so that neither
// "reg" nor "cmd" flashes a console window over a GUI program. The argument list
// becomes one command line in the quoting that CommandLineToArgvW and the C
// runtime read back; CreateProcessW looks the program up as Windows does
// (the program's folder, the system folders, then PATH).
#include "shell/process.h"

#include <base/windows/command_line.h>
#include <base/windows/wide_text.h>

#include <windows.h>

#include <thread>
#include <utility>

namespace corvane::shell {
namespace {

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    void reset(HANDLE handle = nullptr) {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_;
};

bool is_cmd(std::string_view program) {
    std::string lower;
    for (char c : program)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "cmd" || lower == "cmd.exe";
}

base::ErrorOr<std::wstring> command_line(std::span<const std::string> argv) {
    if (argv.empty())
        return base::Error::from_string("no program");
    // cmd expands %NAME% even inside quotes, and a quote inside an argument ends
    // cmd's quoting: such an argument could change what cmd runs.
    bool through_cmd = is_cmd(argv[0]);
    std::wstring line;
    for (const std::string& arg : argv) {
        if (arg.find('\0') != std::string::npos)
            return base::Error::from_string("an argument holds a NUL character");
        if (through_cmd && arg.find_first_of("%\"") != std::string::npos)
            return base::Error::from_string("an argument cannot be passed through cmd: " + arg);
        auto wide = base::windows::to_wide(arg);
        if (!wide)
            return base::Error::from_string("an argument is not valid UTF-8");
        if (!line.empty())
            line += L' ';
        line += base::windows::quote_argument(*wide);
    }
    return line;
}

HANDLE null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

struct Started {
    OwnedHandle process;
    OwnedHandle out_read;
    OwnedHandle err_read;
    DWORD pid = 0;
};

base::ErrorOr<void> make_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0))
        return base::Error::from_string(base::windows::error_text("pipe", GetLastError()));
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    return {};
}

base::ErrorOr<Started> start(std::span<const std::string> argv, ChildOutput output) {
    std::wstring line = TRY(command_line(argv));
    Started started;
    OwnedHandle out_write, err_write, null_handle;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    switch (output) {
    case ChildOutput::Capture:
        TRY(make_pipe(started.out_read, out_write));
        TRY(make_pipe(started.err_read, err_write));
        startup.hStdOutput = out_write.get();
        startup.hStdError = err_write.get();
        break;
    case ChildOutput::Discard:
        null_handle.reset(null_device());
        startup.hStdOutput = null_handle.get();
        startup.hStdError = null_handle.get();
        break;
    case ChildOutput::Inherit:
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        break;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return base::Error::from_string(base::windows::error_text(argv[0], GetLastError()));
    CloseHandle(process.hThread);
    started.process.reset(process.hProcess);
    started.pid = process.dwProcessId;
    return started;
}

void read_all(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

}  // namespace

base::ErrorOr<CompletedChild> run_and_wait(std::span<const std::string> argv, ChildOutput output) {
    Started started = TRY(start(argv, output));
    CompletedChild completed;
    if (output == ChildOutput::Capture) {
        // Both pipes at once: a child that fills one while we wait on the other
        // would never end.
        std::thread error_reader([&] { read_all(started.err_read.get(), completed.standard_error); });
        read_all(started.out_read.get(), completed.standard_output);
        error_reader.join();
    }
    WaitForSingleObject(started.process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(started.process.get(), &code))
        return base::Error::from_string(base::windows::error_text("wait", GetLastError()));
    completed.exit.code = static_cast<int>(code);
    return completed;
}

// Windows keeps no zombie: closing the handle is all the clean-up there is.
base::ErrorOr<pid_t> start_detached(std::span<const std::string> argv, ChildOutput output) {
    if (output == ChildOutput::Capture)
        return base::Error::from_string("a detached child cannot be captured");
    Started started = TRY(start(argv, output));
    return static_cast<pid_t>(started.pid);
}

}  // namespace corvane::shell
