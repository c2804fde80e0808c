// The local scheme: app://localhost/PATH serves the context's asset table.
//
// Trust boundary: the path comes from the web process; it is only ever a key
// into the embedded table, never a file name.
#include "app_core.h"

#include <base/gobject.h>

namespace framework::detail {

namespace {

// The extension runs from the last dot to the end of the path. `/img/LOGO.PNG` gives `PNG`,
// matched without regard to case. `/a.b/file` gives `b/file`, which matches nothing and falls back
// to the generic type.
std::string_view mime_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"css", "text/css"},          {"json", "application/json"},
        {"svg", "image/svg+xml"},   {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"gif", "image/gif"},         {"webp", "image/webp"},
        {"ico", "image/x-icon"},    {"wasm", "application/wasm"}, {"woff", "font/woff"},
        {"woff2", "font/woff2"},    {"txt", "text/plain"},        {"map", "application/json"},
    };
    // Equal sizes also stop a partial match: `ht` compared over two characters would otherwise
    // pass as `html`.
    for (auto& [known, type] : kTypes) {
        // Sizes first: an empty extension has no characters to compare.
        if (known.size() == ext.size() && g_ascii_strncasecmp(known.data(), ext.data(), ext.size()) == 0)
            return type;
    }
    return "application/octet-stream";
}

// Ends the request as a failed load, not as a 404 response. WebKit does not take the error over,
// so it is freed here.
void not_found(WebKitURISchemeRequest* request, const std::string& path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

// Each way out finishes the request exactly once, with an error or with a response.
void serve_local_asset(AppCore& app, WebKitURISchemeRequest* request) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // Unescaping gives null for a malformed escape, so the result is tested before a string is
    // built from it.
    char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
    std::string path = decoded ? decoded : "";
    g_free(decoded);
    if (path.empty() || path == "/")
        path = "/index.html";
    if (!app.context.assets)
        return not_found(request, path);
    auto bytes = app.context.assets->get(path);
    if (!bytes)
        return not_found(request, path);
    gsize size = bytes->size();
    // g_bytes_new copies the data, so the response does not depend on `bytes` once this function
    // returns. The stream holds its own reference to the copy.
    GBytes* data = g_bytes_new(bytes->data(), size);
    auto stream = base::GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data));
    g_bytes_unref(data);
    auto response = base::GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), gint64(size)));
    std::string mime(mime_for(path));
    // `text/html` becomes `text/html; charset=utf-8`, while `application/json` and `image/svg+xml`
    // go out as they are.
    if (mime.starts_with("text/"))
        mime += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace framework::detail
