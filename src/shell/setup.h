// The setup step: what runs once, on the main thread, when the event loop is
// first ready. It registers the update download state, decides the page
// address, reads the boot language and opens the main window.
#pragma once

#include <base/error_or.h>
#include <framework/app.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane::shell {

// The update download state that the three update commands share. A mutex
// with a broken ("poisoned") flag guards the fields: a holder that leaves by
// an exception may have left them half-written, so later lockers are refused
// rather than handed inconsistent state.
class UpdateSlot {
public:
    struct Fields {
        std::optional<std::filesystem::path> path;  // the installer file; none until the first begin
        std::uint64_t total = 0;                    // announced size, 0 when unknown
        std::uint64_t received = 0;                 // bytes whose append completed
    };

    // Exclusive access to the fields for as long as it lives.
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_)
                slot_->poisoned_ = true;
        }

        Fields& operator*() { return slot_->fields_; }
        Fields* operator->() { return &slot_->fields_; }

    private:
        friend class UpdateSlot;
        explicit Guard(UpdateSlot& slot)
            : slot_(&slot), lock_(slot.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {}
        UpdateSlot* slot_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_on_entry_;
    };

    // Fails with "state poisoned" once a holder has left by an exception.
    base::ErrorOr<Guard> lock() {
        Guard guard(*this);
        if (poisoned_)
            return base::Error::from_string("state poisoned");
        return guard;
    }

    bool is_poisoned() {
        std::lock_guard hold(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    Fields fields_;          // guarded by mutex_
};

// What start-up hands to the setup step: the display title, owned, and the
// process's start address, which lives until the process ends.
struct SetupState {
    std::string display_title;
    const std::string& start_address;
};

inline constexpr std::string_view kMainWindowLabel = "main";

// The main window's settings from the values the setup step has worked out.
framework::WindowSettings main_window_settings(std::string window_address, std::string title,
                                               std::string_view start_address,
                                               std::string_view boot_language);

// What the main window loads for a page address: the parsed address when it
// begins with the four lower-case characters "http" (an address that then
// fails to parse is fatal), else the embedded local page.
std::string window_address_for(std::string_view page_address);

// The setup step. A failure is the main window's; the framework ends the
// process with its text.
base::ErrorOr<void> setup_app(framework::App& app, SetupState state);

}  // namespace corvane::shell
