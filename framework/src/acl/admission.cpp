// The admission check remembered per caller. The table never changes while
// the program runs, so what one caller may call is decided once; the origin
// text is parsed only then.
#include <framework/acl.h>

namespace framework::acl {

namespace {
// Every frame of every host the page embeds is a caller of its own.
constexpr std::size_t kMaxCallers = 256;
}  // namespace

Admission::Admission(const CommandAccessTable& table, std::string local_scheme)
    : table_(&table), local_scheme_(std::move(local_scheme)) {}

std::shared_ptr<const Admission::Admitted> Admission::decide(std::string_view window_label,
                                                             std::string_view webview_label,
                                                             std::string_view origin) const {
    // "null" (sandboxed, opaque) parses to no document: no pattern admits it.
    std::optional<Url> document;
    bool is_local = false;
    if (origin != "null") {
        if (auto parsed = parse_url(origin); !parsed.is_error()) {
            is_local = parsed.value().scheme == local_scheme_;
            document = parsed.release_value();
        }
    }
    Caller caller{window_label, webview_label, is_local, document ? &*document : nullptr};
    auto admitted = std::make_shared<Admitted>();
    for (const auto& [command, contexts] : table_->allowed) {
        if (!acl::check(*table_, command, caller).is_error())
            admitted->insert(command);
    }
    return admitted;
}

template <typename Use>
auto Admission::with_admitted(std::string_view window_label, std::string_view webview_label,
                              std::string_view origin, Use use) const {
    // Labels never hold a NUL; the engine's origin serialisation never does.
    thread_local std::string key;
    key.assign(window_label);
    key.push_back('\0');
    key.append(webview_label);
    key.push_back('\0');
    key.append(origin);

    {
        // A remembered caller is read under the lock: no reference to count.
        std::lock_guard lock(mutex_);
        if (auto it = callers_.find(key); it != callers_.end())
            return use(*it->second);
    }
    auto decided = decide(window_label, webview_label, origin);
    {
        std::lock_guard lock(mutex_);
        if (callers_.size() >= kMaxCallers)
            callers_.clear();
        callers_.emplace(key, decided);
    }
    return use(*decided);
}

base::ErrorOr<void> Admission::check(std::string_view command, std::string_view window_label,
                                     std::string_view webview_label, std::string_view origin) const {
    if (command == kChannelFetchCommand)
        return {};
    if (with_admitted(window_label, webview_label, origin,
                      [command](const Admitted& admitted) { return admitted.contains(command); }))
        return {};
    return not_allowed(command);
}

bool Admission::admits_any(std::string_view window_label, std::string_view webview_label,
                           std::string_view origin) const {
    return with_admitted(window_label, webview_label, origin,
                         [](const Admitted& admitted) { return !admitted.empty(); });
}

}  // namespace framework::acl
