// The invoke channel: page calls arrive as POSTs to the invoke scheme, sent by
// the isolated-world bridge with its own fetch.
//
// Trust boundary: the URL, the query and the body come from the web process
// and are untrusted. Who calls is taken only from what the engine computed:
// the webview from the scheme request and the document's origin from the
// Origin header, which page script cannot set. A page that reaches the scheme
// without the bridge gains nothing: its calls carry its own origin too.
#include "app_core.h"

#include <framework/acl.h>
#include <framework/url.h>

#include <libsoup/soup.h>

namespace framework {

using detail::AppCore;
using detail::MainThread;
using detail::PendingCall;

namespace {

constexpr int kResolved = 200;
constexpr int kRejected = 400;

void refuse(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::string query_value(std::string_view uri, std::string_view key) {
    auto q = uri.find('?');
    if (q == std::string_view::npos)
        return {};
    std::string_view rest = uri.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key && eq != std::string_view::npos) {
            std::string raw(pair.substr(eq + 1));
            char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
            std::string value = decoded ? decoded : "";
            g_free(decoded);
            return value;
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

// Deeper documents are refused before they are parsed: copying or writing a
// JSON value recurses once per level, and the page chooses the depth.
constexpr std::size_t kMaxNesting = 128;

bool nested_deeper_than(const Bytes& body, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (std::uint8_t byte : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                in_string = false;
        } else if (byte == '"') {
            in_string = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > limit)
                return true;
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Bytes read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return body;
    std::uint8_t chunk[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0)
            break;
        body.insert(body.end(), chunk, chunk + n);
    }
    g_object_unref(stream);
    return body;
}

// The engine reads a reply from its stream asynchronously, over later turns
// of the loop, and lets the stream go once the last byte has left for the web
// process. Only then may `action` end the webview the reply travels to. The
// weak reference fires inside the finalization, so the action waits for an
// idle of its own.
void run_once_read(GInputStream* stream, std::function<void()> action) {
    g_object_weak_ref(
        G_OBJECT(stream),
        +[](gpointer data, GObject*) {
            std::unique_ptr<std::function<void()>> action(static_cast<std::function<void()>*>(data));
            (void)MainThread::post(std::move(*action));
        },
        new std::function<void()>(std::move(action)));
}

}  // namespace

// ---- Responder ----

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (call_)
            reject("Command " + call_->command + " was not answered");
        call_ = std::move(other.call_);
    }
    return *this;
}

Responder::~Responder() {
    if (!call_)
        return;
    if (call_->unserved)
        reject("Command " + call_->command + " not found");
    else
        reject("Command " + call_->command + " was not answered");
}

static void answer(std::shared_ptr<PendingCall> call, int status, const nlohmann::json& value) {
    std::string body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto app = call->app.lock();
    if (!app)
        return;
    auto id = call->id;
    auto after = std::move(call->after_answer);
    if (MainThread::is_main()) {
        app->finish_pending(id, status, std::move(body), std::move(after));
        return;
    }
    // When the loop is gone the shutdown has already failed the request.
    (void)MainThread::post([app, id, status, body = std::move(body), after = std::move(after)]() mutable {
        app->finish_pending(id, status, std::move(body), std::move(after));
    });
}

void Responder::after_answer(std::function<void()> action) {
    if (call_)
        call_->after_answer = std::move(action);
    else
        (void)MainThread::post(std::move(action));
}

void Responder::resolve(nlohmann::json value) {
    if (auto call = std::move(call_))
        answer(std::move(call), kResolved, value);
}

void Responder::reject(nlohmann::json value) {
    if (auto call = std::move(call_))
        answer(std::move(call), kRejected, value);
}

void Responder::respond(base::ErrorOr<nlohmann::json> result) {
    if (result.is_error())
        reject(result.error().text());
    else
        resolve(result.release_value());
}

namespace detail {

Responder AppCore::make_responder(std::string command, std::uint64_t id) {
    auto call = std::make_shared<PendingCall>();
    call->app = weak_from_this();
    call->id = id;
    call->command = std::move(command);
    return Responder(std::move(call));
}

InvokeRequest AppCore::make_request(std::string command, Payload payload, Window window,
                                    std::string webview_label, std::string origin, Responder responder) {
    return InvokeRequest(std::move(command), std::move(payload), std::move(window), std::move(webview_label),
                         std::move(origin), handle(), std::move(responder));
}

void AppCore::finish_pending(std::uint64_t id, int status, std::string body,
                             std::function<void()> after_answer) {
    auto it = pending.find(id);
    if (it == pending.end()) {
        // Its webview went, or the loop is stopping: nothing is left to wait for.
        if (after_answer)
            (void)MainThread::post(std::move(after_answer));
        return;
    }
    Pending entry = std::move(it->second);
    pending.erase(it);

    gsize size = body.size();
    auto* bytes = g_bytes_new_take(g_strdup(body.c_str()), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(status), status == kResolved ? "OK" : "Rejected");
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The reply is for the calling document only.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", entry.origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    if (after_answer)
        run_once_read(stream, std::move(after_answer));
    webkit_uri_scheme_request_finish_with_response(entry.request, response);
    g_object_unref(response);
    g_object_unref(entry.request);
}

void AppCore::fail_pending_of(WebKitWebView* webview) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.webview == webview) {
            refuse(it->second.request, "the webview is gone");
            g_object_unref(it->second.request);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

void AppCore::fail_all_pending() {
    auto left = std::move(pending);
    pending.clear();
    for (auto& [id, entry] : left) {
        refuse(entry.request, "the application has stopped");
        g_object_unref(entry.request);
    }
}

base::ErrorOr<void> AppCore::admit(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, const std::string& origin) const {
    // The window's label and the document's origin, both from the engine.
    // "null" (sandboxed, opaque) parses to no document: no pattern admits it.
    // The local scheme's documents are the local context.
    std::optional<Url> document;
    bool is_local = false;
    if (origin != "null") {
        if (auto parsed = parse_url(origin); !parsed.is_error()) {
            is_local = parsed.value().scheme == kLocalScheme;
            document = parsed.release_value();
        }
    }
    acl::Caller caller{window_label, webview_label, is_local, document ? &*document : nullptr};
    return acl::check(context.permissions.access, command, caller);
}

void AppCore::handle_invoke(WebKitURISchemeRequest* request) {
    // Gate before any side effect: a POST carrying the engine's Origin header.
    // <img> GETs and no-cors fetches have none.
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST")
        return refuse(request, "invoke requests must be POST");
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!origin_header)
        return refuse(request, "invoke requests must carry an Origin");
    {
        // After the loop has ended, the windows are being torn down: a call
        // now would reach a handler whose answer could never be delivered.
        std::lock_guard lock(mutex);
        if (!running)
            return refuse(request, "the application is shutting down");
    }
    WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
    auto window = find_window(webview);
    if (!window)
        return refuse(request, "the calling webview is not a window's webview");

    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string command;
    if (path && *path == '/') {
        char* decoded = g_uri_unescape_string(path + 1, nullptr);
        if (decoded)
            command = decoded;
        g_free(decoded);
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view uri_view = uri ? uri : "";
    CallSite site{webview, query_value(uri_view, "frame")};
    bool bytes = query_value(uri_view, "kind") == "bytes";

    std::string origin = origin_header;
    auto id = next_call++;
    pending.emplace(id, Pending{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), webview, origin});
    Responder responder = make_responder(command, id);
    if (command.empty()) {
        responder.reject("invoke request without a command");
        return;
    }

    // A refused caller's payload is never read, let alone parsed.
    if (command != kPollCommand) {
        if (auto admitted = admit(command, window->label, window->label, origin); admitted.is_error()) {
            responder.reject(admitted.error().text());
            return;
        }
    }

    Payload payload;
    try {
        Bytes body = read_body(request);
        if (bytes) {
            payload = std::move(body);
        } else if (nested_deeper_than(body, kMaxNesting)) {
            responder.reject("invalid invoke payload: nested deeper than " + std::to_string(kMaxNesting) +
                             " levels");
            return;
        } else {
            payload =
                body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body.begin(), body.end());
        }
    } catch (const nlohmann::json::exception& error) {
        responder.reject(std::string("invalid invoke payload: ") + error.what());
        return;
    } catch (const std::bad_alloc&) {
        responder.reject("invalid invoke payload: too large");
        return;
    }
    InvokeRequest invoke = make_request(std::move(command), std::move(payload), window_handle(window),
                                        window->label, std::move(origin), std::move(responder));
    dispatch(std::move(invoke), site);
}

void AppCore::dispatch(InvokeRequest request, const CallSite& site) {
    const std::string& command = request.command();

    // The event poll only hands a frame the events it listened for, and a
    // listen has passed the admission check; it needs none of its own.
    if (command == kPollCommand) {
        poll_frame(site, std::move(request.responder()));
        return;
    }

    if (command.starts_with("plugin:")) {
        auto bar = command.find('|');
        std::string_view area = std::string_view(command).substr(7, bar == std::string::npos ? 0 : bar - 7);
        std::string_view name =
            bar == std::string::npos ? std::string_view() : std::string_view(command).substr(bar + 1);
        for (auto& set : command_sets) {
            if (set.area != area)
                continue;
            auto it = set.commands.find(name);
            if (it == set.commands.end())
                break;
            base::ErrorOr<nlohmann::json> result = base::Error::from_string("");
            try {
                result = it->second(*this, request, site);
            } catch (const std::exception& error) {
                result =
                    base::Error::from_string(std::string("Command ") + command + " failed: " + error.what());
            }
            request.responder().respond(std::move(result));
            return;
        }
        request.responder().reject("Command " + command + " not found");
        return;
    }

    if (!invoke_handler) {
        request.responder().reject("Command " + command + " not found");
        return;
    }
    // The handler owns the request from here; keep the call so that a decline
    // is answered "not found" whenever the request is dropped.
    std::shared_ptr<PendingCall> call = request.responder().call_;
    std::string name = command;
    bool taken = false;
    try {
        taken = invoke_handler(std::move(request));
    } catch (const std::exception& error) {
        taken = true;
        if (!request.responder().answered())
            request.responder().reject("Command " + name + " failed: " + error.what());
    }
    if (!taken && call)
        call->unserved = true;
}

}  // namespace detail

}  // namespace framework
