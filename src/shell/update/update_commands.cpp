#include "shell/update/update_commands.h"

#include "shell/process.h"
#include "shell/update/base64.h"
#include "shell/update/installer_launch.h"
#include "shell/update/installer_name.h"
#include "shell/update/path_text.h"
#include "shell/update/update_folder.h"
#include "shell/update/write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvane::shell::update {
namespace {

base::Error no_download() {
    return base::Error::from_string("no download in progress");
}

// Appends to an existing file only; a file that is gone is not made again.
base::ErrorOr<void> append_to(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return base::Error::from_errno(errno);
    auto written = write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (close(fd) != 0 && !written.is_error())
        return base::Error::from_errno(errno);
    return written;
}

}  // namespace

base::ErrorOr<std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                        std::optional<std::uint64_t> total) {
    std::string name = TRY(clean_installer_name(filename));
    if (!installer_kind(name))
        return base::Error::from_string("unsupported installer kind");
    std::filesystem::path folder = TRY(prepare_update_folder());
    std::filesystem::path path = folder / name;
    // O_NOFOLLOW: a link planted under the installer's name is refused, never written through.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return base::Error::from_errno(errno);
    if (close(fd) != 0)
        return base::Error::from_errno(errno);

    auto fields = TRY(slot.lock());
    fields->path = path;
    fields->total = total.value_or(0);
    fields->received = 0;
    return path_text(path);
}

base::ErrorOr<UpdateProgress> append_chunk(UpdateSlot& slot, std::string_view data) {
    std::vector<std::uint8_t> bytes;
    if (!decode_base64(data, bytes))
        return base::Error::from_string("bad base64");

    UpdateProgress progress;
    {
        auto fields = TRY(slot.lock());
        if (!fields->path)
            return no_download();
        // Appended with the lock held, so chunks never interleave; received
        // grows only once the append has completed.
        TRY(append_to(*fields->path, bytes));
        fields->received += bytes.size();
        progress.received = fields->received;
        progress.total = fields->total;
    }
    progress.percent = update_percent(progress.received, progress.total);
    return progress;
}

base::ErrorOr<std::uint64_t> update_chunk(UpdateSlot& slot, std::string_view data,
                                          const framework::App& app) {
    UpdateProgress progress = TRY(append_chunk(slot, data));
    // After the unlock; a failed emit does not fail the chunk.
    (void)emit_update_progress(app, progress);
    return progress.received;
}

base::ErrorOr<std::filesystem::path> check_and_launch(UpdateSlot& slot, const VerifierSettings& settings) {
    UpdateSlot::Fields copy;
    {
        auto fields = TRY(slot.lock());
        if (!fields->path)
            return no_download();
        copy = *fields;
    }
    const std::filesystem::path path = *copy.path;

    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) != copy.received)
        return base::Error::from_string("incomplete download");
    if (copy.total != 0 && copy.total != copy.received)
        return base::Error::from_string("size mismatch");

    // The folder must still be ours alone: then nobody can swap the file
    // between the check below and the launch.
    TRY(check_update_folder(path.parent_path()));
    auto kind = installer_kind(path.filename().string());
    if (!kind)
        return base::Error::from_string("unsupported installer kind");
    TRY(verify_installer(path, *kind, settings));

    if (*kind == InstallerKind::AppImage && chmod(path.c_str(), 0700) != 0)
        return base::Error::from_string("Failed to start installer: " +
                                        base::Error::from_errno(errno).text());
    auto started = start_detached(launch_command(path, *kind), ChildOutput::Discard);
    if (started.is_error())
        return base::Error::from_string("Failed to start installer: " + started.error().text());
    return path;
}

base::ErrorOr<std::string> update_install(UpdateSlot& slot, const framework::App& app,
                                          const VerifierSettings& settings) {
    std::filesystem::path path = TRY(check_and_launch(slot, settings));
    try {
        std::thread(exit_after_install, app).detach();
    } catch (const std::system_error&) {
        // The installer runs already; without the timer nothing would end us.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return path_text(path);
}

base::ErrorOr<void> emit_update_progress(const framework::App& app, const UpdateProgress& progress) {
    return app.emit(kUpdateProgressEvent, progress_json(progress));
}

void exit_after_install(framework::App app) {
    std::this_thread::sleep_for(kExitDelay);
    if (app.request_exit(0).is_error()) {
        // The loop is gone, so nobody else will end the process.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

}  // namespace corvane::shell::update
