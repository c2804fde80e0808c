// Helpers of the Windows tests: processes, environment and scratch folders.
#pragma once

#include <base/windows/command_line.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace win_test {

struct RunResult {
    DWORD status = 0xffffffff;
    std::string out;  // standard output and standard error together
};

// Runs a program with arguments and waits for it, its output captured.
inline RunResult run(const std::filesystem::path& program, const std::vector<std::wstring>& args) {
    RunResult result;
    std::wstring line = base::windows::quote_argument(program.wstring());
    for (const auto& arg : args)
        line += L" " + base::windows::quote_argument(arg);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &process);
    CloseHandle(write_end);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
            result.out.append(buffer, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(read_end);
    // The C runtime writes text mode: line ends come as CR LF.
    std::string lines;
    for (size_t i = 0; i < result.out.size(); ++i) {
        if (!(result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n'))
            lines += result.out[i];
    }
    result.out = std::move(lines);
    return result;
}

// Sets environment variables for one scope and restores them.
class EnvScope {
public:
    void set(const wchar_t* name, const wchar_t* value) {
        wchar_t buffer[32768];
        DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        saved_.emplace_back(name, length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND
                                      ? std::optional<std::wstring>(std::wstring(buffer, length))
                                      : std::nullopt);
        SetEnvironmentVariableW(name, value);
    }
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// A scratch folder below the temporary directory, removed afterwards.
class TempDir {
public:
    explicit TempDir(const std::wstring& name) {
        path_ =
            std::filesystem::temp_directory_path() /
            (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder of the running test program, where its helper programs lie.
inline std::filesystem::path program_dir() {
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

inline std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // ASCII test texts only
}

}  // namespace win_test
