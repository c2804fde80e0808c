// The admission check. The table is the application's own build-time data;
// the caller's labels and document address come from the engine, and the
// command name comes from page script, so it is only ever looked up, never
// interpreted.
#include <framework/acl.h>

#include <algorithm>

namespace framework::acl {

namespace {

// The document side of a context: a local one takes only local documents, a
// remote one a document whose address its pattern matches. An opaque
// ("null") document origin matches no pattern.
bool document_may_match(const ExecutionContext& context, const Caller& caller) {
    return context.remote ? !caller.is_local && caller.document : caller.is_local;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
    return std::any_of(globs.begin(), globs.end(), [label](const Glob& glob) { return glob.matches(label); });
}

}  // namespace

base::Error not_allowed(std::string_view command) {
    // One allocation for the text: a page can ask for refusals as fast as it likes.
    constexpr std::string_view kBefore = "Command ", kAfter = " not allowed by ACL";
    std::string text;
    text.reserve(kBefore.size() + command.size() + kAfter.size());
    text.append(kBefore).append(command).append(kAfter);
    return base::Error::from_string(std::move(text));
}

base::ErrorOr<void> check(const CommandAccessTable& table, std::string_view command, const Caller& caller) {
    if (command == kChannelFetchCommand)
        return {};
    if (table.denied.find(command) != table.denied.end())
        return not_allowed(command);
    auto row = table.allowed.find(command);
    if (row == table.allowed.end())
        return not_allowed(command);
    // Cheapest test first: the kind of document, the label globs, and only
    // then the address pattern.
    for (const auto& context : row->second) {
        if (!document_may_match(context, caller))
            continue;
        if (!any_matches(context.webviews, caller.webview_label) &&
            !any_matches(context.windows, caller.window_label))
            continue;
        if (!context.remote || context.remote->matches(*caller.document))
            return {};
    }
    return not_allowed(command);
}

}  // namespace framework::acl
