#include "shell/shell_main.h"

#include <context/app_context.h>
#include <context/asset_table.h>
#include <framework/app.h>
#include <framework/invoke.h>
#include <signin/options.h>

#include "shell/dispatcher.h"
#include "shell/display_title.h"
#include "shell/entry.h"
#include "shell/setup.h"
#include "shell/start_address.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {
namespace {

// The status of a process whose generated application context could not be
// built.
constexpr int kContextFailureStatus = 101;

std::vector<std::string> collect_arguments(std::span<char* const> argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argv.size());
    for (const char* argument : argv)
        arguments.emplace_back(argument != nullptr ? argument : "");
    return arguments;
}

// The start address is decided once and then only read, by any thread, for
// the rest of the process: it is never freed, so references to it stay valid
// even while the process ends.
const std::string& make_process_start_address(std::span<char* const> argv) {
    return *new std::string(choose_start_address(collect_arguments(argv)));
}

// The builder only allocates; an exception (out of memory, a container
// limit) is the one way it can fail without ending the process itself.
struct ContextOutcome {
    std::optional<framework::Context> context;
    std::string failure;
};

ContextOutcome build_context_on_this_thread() {
    ContextOutcome outcome;
    try {
        outcome.context.emplace(context::build_app_context(context::make_asset_table()));
    } catch (const std::exception& exception) {
        outcome.failure = exception.what();
    } catch (...) {
        outcome.failure = "unknown exception";
    }
    return outcome;
}

// Other threads (the async runtime, a sign-in watcher) may still be running
// when the loop ends; ending the process without running static destructors
// keeps them from touching torn-down state.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void handle_signin_options(std::span<const std::string> arguments) {
    if (auto status = signin::run_signin_options(arguments))
        end_process(*status);
}

void shell_main(std::span<char* const> argv) {
    // The command-line sign-in options may end the process before anything else.
    handle_signin_options(collect_arguments(argv));

    // Before GTK or WebKit start, so that the web processes inherit them.
    apply_webkit_environment_defaults();

    // Both are fixed before the context exists and never change.
    const std::string& start_address = make_process_start_address(argv);
    std::string title = display_title();

    // One handler for every page command, and the setup step with its state.
    framework::Builder builder;
    builder.invoke_handler(dispatch_command);
    builder.setup([state = std::optional<SetupState>(SetupState{std::move(title), start_address})](
                      framework::App& app) mutable -> base::ErrorOr<void> {
        // The framework runs the setup step once; the state moves into it.
        VERIFY(state.has_value());
        SetupState taken = std::move(*state);
        state.reset();
        return setup_app(app, std::move(taken));
    });

    // The context thread has a large stack of its own; nothing else runs meanwhile.
    auto built =
        run_on_joined_thread_for(kContextThreadStackSize, kContextThreadName, build_context_on_this_thread);
    if (built.is_error())
        base::fatal("unable to create thread with 8MiB stack: " + built.error().text());
    ContextOutcome outcome = built.release_value();
    if (!outcome.context) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n", outcome.failure.c_str());
        end_process(kContextFailureStatus);
    }

    // Builds the application and runs its event loop until it ends.
    auto exit_code = builder.run(std::move(*outcome.context));
    if (exit_code.is_error())
        base::fatal("error while running corvane desktop shell: " + exit_code.error().text());
    end_process(exit_code.value());
}

}  // namespace corvane::shell
