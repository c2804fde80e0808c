// The admission check. The table is the application's own build-time data;
// the caller's labels and document address come from the engine, and the
// command name comes from page script, so it is only ever looked up, never
// interpreted.
#include <framework/acl.h>

#include <algorithm>

namespace framework::acl {

namespace {

bool origin_matches(const ExecutionContext& context, const Caller& caller) {
    if (!context.remote)
        return caller.is_local;
    // An opaque ("null") document origin matches no pattern.
    return !caller.is_local && caller.document && context.remote->matches(*caller.document);
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
    return std::any_of(globs.begin(), globs.end(), [label](const Glob& glob) { return glob.matches(label); });
}

}  // namespace

base::ErrorOr<void> check(const CommandAccessTable& table, std::string_view command, const Caller& caller) {
    if (command == kChannelFetchCommand)
        return {};
    auto refused = [command] {
        return base::Error::from_string("Command " + std::string(command) + " not allowed by ACL");
    };
    if (table.denied.find(command) != table.denied.end())
        return refused();
    auto row = table.allowed.find(command);
    if (row == table.allowed.end())
        return refused();
    for (const auto& context : row->second) {
        if (!origin_matches(context, caller))
            continue;
        if (any_matches(context.webviews, caller.webview_label) ||
            any_matches(context.windows, caller.window_label))
            return {};
    }
    return refused();
}

}  // namespace framework::acl
