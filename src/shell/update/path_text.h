// A path as text for the page: parts that are not valid UTF-8 read as U+FFFD,
// so the JSON writer never meets an invalid sequence.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::shell::update {

std::string path_text(const std::filesystem::path& path);

}  // namespace corvane::shell::update
