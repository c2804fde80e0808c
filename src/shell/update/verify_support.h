// What the verifiers share: a private scratch folder for the files the tools
// read, and the failure texts.
#pragma once

#include <base/error_or.h>

#include <filesystem>
#include <string_view>

namespace corvane::shell::update {

inline constexpr std::string_view kSignatureMissing = "installer signature missing";
inline constexpr std::string_view kSignatureInvalid = "installer signature invalid";
inline constexpr std::string_view kNotThePublisher = "installer not signed by the publisher";

inline base::Error verify_failure(std::string_view text) {
    return base::Error::from_string(std::string(text));
}

// A folder of mode 0700 made with mkdtemp in the temporary directory, removed
// with its contents when the object goes.
class ScratchFolder {
public:
    static base::ErrorOr<ScratchFolder> create();
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` to a new file `name` in the folder (mode 0600).
    base::ErrorOr<std::filesystem::path> write(std::string_view name, std::string_view bytes) const;

private:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace corvane::shell::update
