// Helpers of the shell tests: a private temporary folder, and PATH changes
// that are undone when the test ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::shell::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes an executable file (a script) into the folder.
    std::filesystem::path write_executable(const std::string& name, const std::string& content) const;
    std::filesystem::path write_file(const std::string& name, const std::string& content) const;
    std::string read_file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the scope, or unsets it with nullopt;
// the old value comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace corvane::shell::testing
