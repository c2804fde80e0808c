// The three self-update commands: the page names the installer, hands it over
// in base64 chunks (a progress event after each), then has it checked and
// started; the program exits 0.9 s later.
#pragma once

#include "shell/setup.h"
#include "shell/update/progress.h"
#include "shell/update/verify.h"

#include <base/error_or.h>
#include <framework/app.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell::update {

inline constexpr std::chrono::milliseconds kExitDelay{900};

// Cleans the name, creates (or empties) the file in the private update folder
// and starts the download over. Answers the file's path as text.
base::ErrorOr<std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                        std::optional<std::uint64_t> total);

// Decodes `data` and appends it to the current file with the slot locked,
// then emits the progress. Answers the bytes received since the begin.
base::ErrorOr<std::uint64_t> update_chunk(UpdateSlot& slot, std::string_view data, const framework::App& app);

// Checks the size and the signature, starts the installer by its kind and
// starts the exit timer. Answers the installer's path as text.
base::ErrorOr<std::string> update_install(UpdateSlot& slot, const framework::App& app,
                                          const VerifierSettings& settings);

// The parts of chunk and install that need no running application.
// Decodes and appends; answers the progress to emit.
base::ErrorOr<UpdateProgress> append_chunk(UpdateSlot& slot, std::string_view data);
// The size checks, the signature check and the launch; answers the path.
base::ErrorOr<std::filesystem::path> check_and_launch(UpdateSlot& slot, const VerifierSettings& settings);

// Emits "corvane://update-progress" to every page and native listener.
base::ErrorOr<void> emit_update_progress(const framework::App& app, const UpdateProgress& progress);

// The exit timer's body: waits 0.9 s, then asks the loop to exit with 0; when
// the loop is already gone, ends the process with 0 itself.
void exit_after_install(framework::App app);

}  // namespace corvane::shell::update
