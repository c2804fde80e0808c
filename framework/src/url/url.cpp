// The basic URL parser (no state override), the URL serialiser and origins.
//
// It follows the standard as the web-platform-tests snapshot in
// tests/data/wpt-url/ (2025-01) tests it: the path percent-encode set
// leaves '^' alone, and an opaque path keeps its spaces as they are. The
// parser works on UTF-8 bytes: every byte of a non-ASCII code point is in
// every percent-encode set and none is special to the state machine, so this
// is the same as working on code points once the input is valid UTF-8.
#include "internal.h"

#include <vector>

namespace framework {
namespace {

using namespace url_detail;
using base::ErrorOr;

// The parser loop holds the current byte in an int. Input bytes are cast through unsigned char to
// 0..255, so -1 cannot collide with one, not even with 0xFF. States see this value when the
// pointer stands at the end of the input, which gives them a last turn to flush what they have
// gathered.
constexpr int kEof = -1;

// The URL record while parsing: the path as a list of segments.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // Segments are held without their slashes, and to_url writes a "/" before each. No segments
    // therefore give "", while one empty segment gives "/".
    std::vector<std::string> path;
    // Selects the path form that counts: opaque_path when true, the segment list otherwise.
    bool opaque = false;
    std::string opaque_path;
    // Absent and empty differ: a bare "?" stores an empty string, which serialize still writes as
    // "?", while nullopt writes nothing.
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special = false;  // kept with the scheme: asked for at every code point

    bool special() const { return is_special; }
    // Assigning `scheme` directly would leave is_special stale, and the states read that flag to
    // decide, among other things, whether a backslash counts as a slash. The value must already be
    // lower case, because is_special_scheme compares exactly.
    void set_scheme(std::string value) {
        scheme = std::move(value);
        is_special = is_special_scheme(scheme);
    }
};

// "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""} and "/" gives {""}, so to_url can rebuild the
// same text. An empty path gives no segments. A path without a leading slash would gain one on the
// way back.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (path.empty())
        return segments;
    std::size_t start = path.front() == '/' ? 1 : 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segments.emplace_back(path.substr(start));
            return segments;
        }
        segments.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

Record to_record(const Url& url) {
    Record r;
    r.set_scheme(url.scheme);
    r.username = url.username;
    r.password = url.password;
    r.host = url.host;
    r.port = url.port;
    r.opaque = url.has_opaque_path;
    if (r.opaque)
        r.opaque_path = url.path;
    else
        r.path = split_path(url.path);
    r.query = url.query;
    r.fragment = url.fragment;
    return r;
}

// Moves the strings out of the record, so the record must not be read afterwards.
Url to_url(Record&& r) {
    Url url;
    url.scheme = std::move(r.scheme);
    url.username = std::move(r.username);
    url.password = std::move(r.password);
    url.host = std::move(r.host);
    url.port = r.port;
    url.has_opaque_path = r.opaque;
    if (r.opaque) {
        url.path = std::move(r.opaque_path);
    } else {
        for (auto& segment : r.path) {
            url.path += '/';
            url.path += segment;
        }
    }
    url.query = std::move(r.query);
    url.fragment = std::move(r.fragment);
    return url;
}

// Also accepts the "C|" spelling, which the Path state rewrites to "C:" when it is the first
// segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must fill a whole segment: "C:", "C|/x" and "C:?q" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// The Path state tests its buffer after encoding, not after decoding, so an escaped dot still
// reads "%2e" or "%2E" here and has to be matched in that form.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Record& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Strips leading and trailing C0 controls and spaces, removes every tab and
// newline, and replaces invalid UTF-8.
std::string preprocess(std::string_view raw) {
    std::size_t begin = 0, end = raw.size();
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
    // would be stripped as if they were controls.
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char ch = raw[i];
        if (ch != '\t' && ch != '\n' && ch != '\r')
            out += ch;
    }
    return to_valid_utf8(out);
}

// A state consumes the current byte or hands it on. To hand it on, it sets the next state and
// steps the pointer back by one, so that the loop's increment lands on the same byte again.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Runs one state per turn over the cleaned input and fills `url`, copying parts from `base` where
// the input is relative. `buffer` gathers the piece being read and has to be empty when the next
// piece begins, save for the drive letter that FileHost passes to Path. Any error returns at once
// and the partial record is dropped.
ErrorOr<Url> basic_parse(std::string_view raw, const Url* base_url) {
    const std::string input = preprocess(raw);
    std::optional<Record> base;
    if (base_url)
        base = to_record(*base_url);

    Record url;
    State state = State::SchemeStart;
    std::string buffer;
    // The first is set by any "@" in the authority, the second holds while between "[" and "]" in
    // a host, and the third is set by the first ":" in the credentials.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Signed, because the pointer can drop to -1 when a state hands back the first byte or the
    // scheme is abandoned.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t p = 0;

    // The input after the current code point.
    auto remaining = [&]() -> std::string_view {
        return p + 1 < n ? std::string_view(input).substr(static_cast<std::size_t>(p + 1))
                         : std::string_view();
    };
    // Unlike `remaining`, this includes the current byte; the drive letter checks need it, as that
    // byte is the letter itself.
    auto from_pointer = [&]() -> std::string_view {
        return p < n ? std::string_view(input).substr(static_cast<std::size_t>(p)) : std::string_view();
    };

    for (;;) {
        const int c =
            (p >= 0 && p < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.set_scheme(std::move(buffer));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // state appends to it.
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::File;
                } else if (url.special() && base && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with('/')) {
                    state = State::PathOrAuthority;
                    // Skips the slash just seen, so PathOrAuthority looks at the byte after it and
                    // a second slash there means an authority.
                    ++p;
                } else {
                    // With no slash after a non-special scheme, as in "mailto:x", the rest is
                    // plain text and is not split into segments.
                    url.opaque = true;
                    state = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over without one.
                buffer.clear();
                state = State::NoScheme;
                // The loop's increment brings this to 0, so "a/b" is read again from its first
                // byte as a relative reference.
                p = -1;
            }
            break;

        case State::NoScheme:
            // Past this check a base exists, which is what lets Relative and RelativeSlash
            // dereference it without testing. A base with an opaque path accepts nothing but a
            // fragment.
            if (!base || (base->opaque && c != '#'))
                return url_error(base ? "relative URL against a base that cannot be a base"
                                      : "missing scheme");
            if (base->opaque && c == '#') {
                url.set_scheme(base->scheme);
                url.opaque = true;
                url.opaque_path = base->opaque_path;
                url.query = base->query;
                url.fragment = std::string();
                state = State::Fragment;
            } else if (base->scheme != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining().starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::Relative:
            // The scheme is set before the test below, because url.special() depends on it.
            url.set_scheme(base->scheme);
            if (c == '/' || (url.special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                // If the input ends here, the base's query is kept as well, so an empty reference
                // gives the base without its fragment.
                url.query = base->query;
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.query.reset();
                    // Removes the base's last segment so the new one replaces it: "c" against
                    // "/a/b" gives "/a/c".
                    shorten_path(url);
                    state = State::Path;
                    --p;
                }
            }
            break;

        case State::RelativeSlash:
            if (url.special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --p;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            // Skips both slashes of "//". Any other byte is handed on, so "http:h" and "http:/h"
            // are still read as having host "h".
            if (c == '/' && remaining().starts_with('/'))
                ++p;
            else
                --p;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // An earlier "@" turned out to be part of the credentials, so it is put back in
                // escaped form: "a@b@h" ends with username "a%40b" and host "h".
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char ch : buffer) {
                    // The first ":" separates the name from the password and is dropped; later
                    // ones belong to the password and are encoded with it.
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(ch), PercentEncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return url_error("credentials without a host");
                // The buffer holds the raw bytes since the last "@", so its size is the distance
                // back to the host's start. The extra 1 offsets the loop's increment. The Host
                // state then reads the same bytes again, this time looking for a port.
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Host:
            // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the one after "]"
            // starts the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return url_error("missing host");
                url.host = TRY(host_parse(buffer, !url.special()));
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                --p;
                if (url.special() && buffer.empty())
                    return url_error("missing host");
                url.host = TRY(host_parse(buffer, !url.special()));
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char digit : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        // Checking after each digit keeps the value from overflowing however long
                        // the digits run; leading zeros are harmless.
                        if (port > 65535)
                            return url_error("port out of range");
                    }
                    if (default_port(url.scheme) == port)
                        url.port.reset();
                    else
                        url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return url_error("invalid port");
            }
            break;

        case State::File:
            url.set_scheme("file");
            url.host = std::string();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.query.reset();
                    // A drive letter in the input replaces the base's path entirely; otherwise
                    // just the last segment gives way.
                    if (!starts_with_windows_drive_letter(from_pointer()))
                        shorten_path(url);
                    else
                        url.path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base->path.empty() &&
                        is_normalized_windows_drive_letter(base->path[0]))
                        url.path.push_back(base->path[0]);
                }
                state = State::Path;
                --p;
            }
            break;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // "file://C:/": the drive letter is the path's start, not a host;
                    // the buffer carries over to the path state.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = std::string();
                    state = State::PathStart;
                } else {
                    std::string host = TRY(host_parse(buffer, !url.special()));
                    if (host == "localhost")
                        host.clear();
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (url.special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url.query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/')
                    --p;
            }
            break;

        case State::Path:
            if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (url.special() && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    // Without a slash after the dots, an empty segment keeps the trailing slash:
                    // "/a/.." gives "/" and "/a/b/.." gives "/a/". With a slash, the text after it
                    // supplies the next segment.
                    if (!slash)
                        url.path.emplace_back();
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        url.path.emplace_back();
                } else {
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), PercentEncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                url.query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                append_encoded(url.opaque_path, static_cast<unsigned char>(c), PercentEncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (c == '#') {
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                // Further "?" bytes land here as ordinary data; "#" alone ends the query.
                append_encoded(*url.query, static_cast<unsigned char>(c),
                               url.special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
            }
            break;

        case State::Fragment:
            if (c != kEof)
                append_encoded(*url.fragment, static_cast<unsigned char>(c), PercentEncodeSet::Fragment);
            break;
        }
        // The test comes after the switch so that the state sees kEof. A state that stepped back
        // at the end has p == n - 1 here, so the loop runs once more and the next state gets its
        // own turn at kEof.
        if (p >= n)
            break;
        ++p;
    }
    return to_url(std::move(url));
}

}  // namespace

// Compares exactly, so the scheme has to be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

// The parts are already encoded and are joined as they stand. An empty query or fragment still
// writes its "?" or "#".
std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    }
    // "web+demo:/.//not-a-host/": keeps a path starting with "//" from
    // reading as an authority.
    if (!host && !has_opaque_path && path.starts_with("//"))
        out += "/.";
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (!exclude_fragment && fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// A blob URL takes the origin of the URL in its path, but just for http and https, so the
// recursion goes one level deep. Other schemes outside the list below, file among them, give
// "null".
std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(path);
        if (!inner.is_error() && (inner.value().scheme == "http" || inner.value().scheme == "https"))
            return inner.value().origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host_text();
        if (port)
            out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

bool Url::has_opaque_origin() const {
    return origin() == "null";
}

// "null" stands for an origin that equals nothing, so two such URLs do not match, not even a file
// URL compared with itself. Without this check their equal "null" texts would.
bool same_origin(const Url& a, const Url& b) {
    if (a.has_opaque_origin() || b.has_opaque_origin())
        return false;
    return a.origin() == b.origin();
}

std::string Url::host_and_port() const {
    if (!host)
        return std::string();
    if (!port)
        return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::port_text() const {
    return port ? std::to_string(*port) : std::string();
}

// An empty query gives "" here, although serialize keeps its "?"; hash() treats an empty fragment
// the same way.
std::string Url::search() const {
    if (!query || query->empty())
        return std::string();
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty())
        return std::string();
    return "#" + *fragment;
}

ErrorOr<Url> parse_url(std::string_view input, const Url* base) {
    return basic_parse(input, base);
}

// The flag is inverted because host_parse asks whether the host is opaque, which holds for schemes
// that are not special.
ErrorOr<std::string> parse_host(std::string_view input, bool is_special) {
    return url_detail::host_parse(input, !is_special);
}

}  // namespace framework
