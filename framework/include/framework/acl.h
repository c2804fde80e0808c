// Permission manifests and the command access table, and the admission check
// that runs on every page command before any handler sees it.
//
// Trust boundary: everything in a Caller was learnt by the framework from the
// engine (which webview, which document origin), never from page script.
#pragma once

#include <base/error_or.h>
#include <framework/url.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace framework::acl {

namespace detail {

// Byte comparisons a word at a time, inline: the admission check compares
// short names and labels on every page call, where a call to memcmp costs
// more than the comparison itself.
inline bool same_bytes(const char* a, const char* b, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t left, right;
        std::memcpy(&left, a + at, sizeof left);
        std::memcpy(&right, b + at, sizeof right);
        if (left != right)
            return false;
    }
    for (; at < size; ++at) {
        if (a[at] != b[at])
            return false;
    }
    return true;
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_bytes(text.data(), prefix.data(), prefix.size());
}

inline bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           same_bytes(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}

inline bool equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

}  // namespace detail

// A label glob: '*' matches any run of characters, the empty run included.
class Glob {
public:
    static base::ErrorOr<Glob> compile(std::string_view pattern);
    // Inline for the shapes of the tables' globs: a plain label and a
    // prefix followed by '*'.
    bool matches(std::string_view label) const {
        switch (shape_) {
        case Shape::kExact:
            return detail::equal(label, text_);
        case Shape::kPrefix:
            return detail::starts_with(label, std::string_view(text_).substr(0, text_.size() - 1));
        case Shape::kOther:
            break;
        }
        return matches_pieces(label);
    }
    const std::string& text() const { return text_; }

private:
    bool matches_pieces(std::string_view label) const;

    enum class Shape { kExact, kPrefix, kOther };
    std::string text_;
    std::vector<std::string> pieces_;  // the literal runs between '*'
    bool leading_star_ = false;
    bool trailing_star_ = false;
    Shape shape_ = Shape::kOther;
};

// A URL pattern of the WHATWG URL Pattern standard, compiled from a
// constructor string ("https://app.example.org", "https://*.example.org",
// "https://example.org:8443/app/*"): literal components, "*" wildcards,
// ":name" groups, "{...}" groups, "(regexp)" groups and the "?", "*", "+"
// modifiers. "(regexp)" is read in ECMAScript's Unicode-mode grammar, without
// the v flag's class set operations; a group that needs backtracking (a
// lookaround, a backreference) does not compile, so every match takes time
// linear in the address. As in the standard, a pattern that gives a host but
// no port matches only the scheme's default port, and one without user name or
// password matches any. The framework's own rule on top: a missing or empty
// path, or a path of only "/", and a missing or empty query or fragment,
// become "*". A pattern without a scheme does not compile.
class UrlPattern {
public:
    static base::ErrorOr<UrlPattern> compile(std::string_view pattern);
    bool matches(const Url& url) const;
    const std::string& text() const { return text_; }

    struct Compiled;  // the compiled components; private to the .cpp

private:
    std::string text_;
    std::shared_ptr<const Compiled> compiled_;
};

struct ExecutionContext {
    // Absent: the local context (a document served by the framework's own
    // asset scheme). Present: a remote document whose address must match.
    std::optional<UrlPattern> remote;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<std::string> allow;  // JSON texts of scope entries
    std::vector<std::string> deny;
};

// The command rows of an access table, in name order like a std::map (the
// table's listing is read in that order), with a hash index beside them: the
// admission check looks a name up on every page call, and the names share
// long prefixes ("plugin:window|..."), which makes a tree walk slow. Rows are
// only ever added, and a row's name never changes, so the index always
// matches the rows.
class ContextTable {
public:
    using Rows = std::map<std::string, std::vector<ExecutionContext>, std::less<>>;
    using value_type = Rows::value_type;
    using iterator = Rows::iterator;
    using const_iterator = Rows::const_iterator;

    ContextTable() = default;
    ContextTable(const ContextTable& other) : rows_(other.rows_) { reindex(); }
    ContextTable& operator=(const ContextTable& other);
    // Moving a std::map keeps its nodes, so the index stays valid.
    ContextTable(ContextTable&&) noexcept = default;
    ContextTable& operator=(ContextTable&&) noexcept = default;

    std::vector<ExecutionContext>& operator[](std::string_view name);
    iterator emplace_hint(const_iterator hint, std::string name, std::vector<ExecutionContext> contexts);
    const_iterator find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != end(); }

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    iterator begin() { return rows_.begin(); }
    iterator end() { return rows_.end(); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }

private:
    struct Slot {
        std::uint64_t hash = 0;  // 0: an empty slot
        iterator row;
    };
    void index(iterator row);
    void reindex();
    void place(iterator row);

    Rows rows_;
    std::vector<Slot> slots_;  // open addressing; a power of two, at most half full
};

struct CommandAccessTable {
    ContextTable allowed;
    ContextTable denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    bool has_app_manifest = false;
};

// Who is calling, as the engine reported it.
struct Caller {
    std::string_view window_label;
    std::string_view webview_label;
    bool is_local = false;          // the document came from the local asset scheme
    const Url* document = nullptr;  // the calling document's address; null when opaque ("null" origin)
};

// The framework's internal channel-data fetch, which the check never refuses.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// Admits the call or fails with "Command " + command + " not allowed by ACL".
base::ErrorOr<void> check(const CommandAccessTable& table, std::string_view command, const Caller& caller);

// The refusal of a command the tables do not admit: "Command NAME not allowed by ACL".
base::Error not_allowed(std::string_view command);

// The same check for a table fixed for the program's life, remembered per
// caller: the first call from a (window label, webview label, origin) triple
// parses the origin and decides every command of the table at once; later
// calls are two hash look-ups. The origin is the engine's serialisation of
// the calling document's origin ("null" when opaque). Thread-safe.
class Admission {
public:
    // `table` must outlive this; documents of `local_scheme` are the local context.
    Admission(const CommandAccessTable& table, std::string local_scheme);

    base::ErrorOr<void> check(std::string_view command, std::string_view window_label,
                              std::string_view webview_label, std::string_view origin) const;
    // Whether the caller may call at least one command of the table.
    bool admits_any(std::string_view window_label, std::string_view webview_label,
                    std::string_view origin) const;

private:
    using Admitted = std::unordered_set<std::string_view>;  // views of the table's own keys
    // Runs `use` on what the caller may call, deciding it on first sight.
    template <typename Use>
    auto with_admitted(std::string_view window_label, std::string_view webview_label, std::string_view origin,
                       Use use) const;
    std::shared_ptr<const Admitted> decide(std::string_view window_label, std::string_view webview_label,
                                           std::string_view origin) const;

    const CommandAccessTable* table_;
    std::string local_scheme_;
    mutable std::mutex mutex_;
    // Origins are the page's choice (any frame of any host): the memory is bounded.
    mutable std::unordered_map<std::string, std::shared_ptr<const Admitted>> callers_;
};

// ---- Permission manifests (the data the access table was resolved from) ----

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;  // command names
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // member references, in their given order
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

using ManifestMap = std::map<std::string, Manifest, std::less<>>;

}  // namespace framework::acl
