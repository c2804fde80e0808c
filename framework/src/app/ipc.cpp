// The invoke channel. Page calls reach native by one of two transports, both
// sent by the framework's bridge script, which runs in an isolated script
// world of every frame:
//   - small JSON calls: the bridge's script message handler with reply, which
//     is registered in the bridge's world only, so page script cannot post to it;
//   - large bodies and bytes: POSTs to the invoke scheme with the bridge's own
//     fetch, answered by finishing the scheme request. The engine copies a
//     POST's whole body into this process before the scheme's handler runs,
//     so the scheme's name is drawn at random per process and told only to
//     the bridges of documents that the access table admits to some command
//     (kSchemeGrantCommand); any other document's large call goes by the
//     reply path without its body, which admission would refuse unread.
// Both run the same admission check, the same body checks and the same
// dispatch, so both give the same answers, and a page gains nothing by
// reaching one rather than the other.
//
// Trust argument. The URL, the query, the message text and every body come
// from the web process and are untrusted, except what the engine itself
// computes: the calling webview (the scheme request's, or the handler's
// content manager, which belongs to one webview), and the calling document's
// origin, which the scheme path takes from the Origin header and the reply
// path from the isolated world's own view of its document (window.origin in
// the bridge's world). Both are computed by the web process and page script
// can set neither: the header is the engine's, and the isolated world's
// globals are not the page's. A compromised web process could lie in either;
// that is out of scope for both, as for every embedder of the engine. The
// scheme's name is no credential: a page that learns it is still checked
// like every caller; keeping it from pages only keeps their bodies out.
#include "app_core.h"

#include <framework/acl.h>
#include <framework/url.h>

#include <libsoup/soup.h>

#include <charconv>
#include <cstring>

namespace framework {

using detail::AppCore;
using detail::MainThread;
using detail::PendingCall;

namespace {

constexpr int kResolved = 200;
constexpr int kRejected = 400;
// The event poll carries no arguments: its body is refused past this.
constexpr std::size_t kPollBodyLimit = 64;
// The engine's body stream is read on the main loop; each turn copies at most
// this much. The scheme carries the large bodies (the reply path the small
// ones), so a body of unknown size starts with a buffer of this size, doubled
// as needed.
constexpr std::size_t kReadChunk = std::size_t(2) << 20;

void refuse_request(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Fails a call on its own transport: the bridge sees a failed channel.
void refuse(AppCore::Pending& entry, const char* why) {
    if (entry.request)
        refuse_request(entry.request.get(), why);
    else if (entry.reply)
        webkit_script_message_reply_return_error_message(entry.reply, why);
}

void release(AppCore::Pending& entry) {
    if (entry.reply)
        webkit_script_message_reply_unref(entry.reply);
    entry = {};
}

std::string unescape(std::string_view text) {
    std::string raw(text);
    char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    std::string value = decoded ? decoded : "";
    g_free(decoded);
    return value;
}

std::string too_large(std::size_t limit) {
    return "invalid invoke payload: larger than " + std::to_string(limit) + " bytes";
}

// What an invoke address carries, read in one pass:
// ipc://localhost/COMMAND?frame=ID&kind=json|bytes (the first of a repeated key counts).
struct InvokeAddress {
    std::string command;
    std::string frame;
    bool bytes = false;
};

InvokeAddress parse_invoke_address(std::string_view uri) {
    InvokeAddress address;
    auto authority = uri.find("://");
    auto slash = authority == std::string_view::npos ? authority : uri.find('/', authority + 3);
    if (slash == std::string_view::npos)
        return address;
    std::string_view rest = uri.substr(slash + 1);
    rest = rest.substr(0, rest.find('#'));
    auto query = rest.find('?');
    address.command = unescape(rest.substr(0, query));
    if (query == std::string_view::npos)
        return address;
    rest.remove_prefix(query + 1);
    bool seen_frame = false, seen_kind = false;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos) {
            auto key = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (key == "frame" && !seen_frame) {
                address.frame = unescape(value);
                seen_frame = true;
            } else if (key == "kind" && !seen_kind) {
                address.bytes = unescape(value) == "bytes";
                seen_kind = true;
            }
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return address;
}

// The bridge's message: the JSON array [origin, frame, command], a newline,
// then the body. JSON text never holds a raw newline, so no command name can
// reach into the body or add a field.
struct InvokeMessage {
    std::string origin;
    std::string frame;
    std::string command;
    std::string_view body;
};

// A JSON string without escapes or control characters, the usual field, read
// in place; anything else is left to the full reader.
bool plain_string(std::string_view& rest, std::string& out) {
    if (rest.empty() || rest.front() != '"')
        return false;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        auto c = static_cast<unsigned char>(rest[i]);
        if (c == '"') {
            out.assign(rest.substr(1, i - 1));
            rest.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' || c < 0x20)
            return false;
    }
    return false;
}

bool plain_head(std::string_view head, InvokeMessage& message) {
    auto expect = [&head](char c) {
        if (head.empty() || head.front() != c)
            return false;
        head.remove_prefix(1);
        return true;
    };
    return expect('[') && plain_string(head, message.origin) && expect(',') &&
           plain_string(head, message.frame) && expect(',') && plain_string(head, message.command) &&
           expect(']') && head.empty();
}

std::optional<InvokeMessage> parse_invoke_message(std::string_view text) {
    auto newline = text.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    InvokeMessage message;
    message.body = text.substr(newline + 1);
    if (plain_head(text.substr(0, newline), message))
        return message;
    auto head = nlohmann::json::parse(text.substr(0, newline), nullptr, false);
    if (!head.is_array() || head.size() != 3)
        return std::nullopt;
    for (auto& field : head) {
        if (!field.is_string())
            return std::nullopt;
    }
    return InvokeMessage{head[0].get<std::string>(), head[1].get<std::string>(), head[2].get<std::string>(),
                         text.substr(newline + 1)};
}

// An action that waits on a webview, holding a reference to it meanwhile.
struct PageWait {
    PageWait(WebKitWebView* view, std::function<void()> then)
        : webview(base::GObjectRef<WebKitWebView>::ref(view)), action(std::move(then)) {}
    base::GObjectRef<WebKitWebView> webview;
    std::function<void()> action;
};

// Runs the action once the web process of its webview has dealt with
// everything sent to it before: a reply handed to the engine has then been
// delivered, and the page's own reaction to it, which runs in the same task,
// is done. The engine answers every evaluation, with an error when the page
// has gone.
void after_page_caught_up(std::shared_ptr<PageWait> wait) {
    WebKitWebView* webview = wait->webview.get();
    webkit_web_view_evaluate_javascript(
        webview, "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<PageWait>> wait(static_cast<std::shared_ptr<PageWait>*>(data));
            // The value is of no interest, only that the page has come this far.
            (void)base::GObjectRef<JSCValue>::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            (*wait)->action();
        },
        new std::shared_ptr<PageWait>(std::move(wait)));
}

// The engine reads a reply from its stream asynchronously, over later turns
// of the loop, and lets the stream go once the last byte has left for the web
// process. The weak reference fires inside the finalization, so what follows
// waits for an idle of its own.
void after_stream_read(GInputStream* stream, std::shared_ptr<PageWait> wait) {
    g_object_weak_ref(
        G_OBJECT(stream),
        +[](gpointer data, GObject*) {
            std::unique_ptr<std::shared_ptr<PageWait>> wait(static_cast<std::shared_ptr<PageWait>*>(data));
            (void)MainThread::post([wait = std::move(*wait)] { after_page_caught_up(wait); });
        },
        new std::shared_ptr<PageWait>(std::move(wait)));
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

static void answer(std::shared_ptr<PendingCall> call, int status, std::string body) {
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
        answer(std::move(call), kResolved, detail::json_text(value));
}

void Responder::reject(nlohmann::json value) {
    if (auto call = std::move(call_))
        answer(std::move(call), kRejected, detail::json_text(value));
}

void Responder::resolve_text(std::string json_text) {
    if (auto call = std::move(call_))
        answer(std::move(call), kResolved, std::move(json_text));
}

void Responder::respond(base::ErrorOr<nlohmann::json> result) {
    if (result.is_error())
        reject(result.error().text());
    else
        resolve(result.release_value());
}

const Payload& InvokeRequest::payload() const {
    if (json_text_.data) {
        payload_ = decode_json_payload(json_text_.text());
        json_text_ = BodyBuffer();
    }
    return payload_;
}

namespace detail {

// A call past its transport's own gate.
struct AppCore::Arrival {
    std::shared_ptr<WindowCore> window;
    std::string command;
    std::string origin;
    CallSite site;
    bool bytes = false;
};

namespace {

// A scheme request's body, read without blocking the main loop, into a
// buffer sized from the request and never past the call's limit.
struct BodyRead {
    std::shared_ptr<AppCore> app;
    AppCore::Arrival arrival;
    std::optional<Responder> responder;
    base::GObjectRef<GInputStream> stream;
    BodyBuffer buffer;
    std::size_t limit = 0;
};

void read_more(std::unique_ptr<BodyRead> read);

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        read->responder->reject(std::string("invalid invoke payload: the body could not be read: ") +
                                error->message);
        g_error_free(error);
        return;
    }
    if (n == 0) {
        auto& app = *read->app;
        app.deliver(std::move(read->arrival), std::move(*read->responder), std::move(read->buffer));
        return;
    }
    read->buffer.size += std::size_t(n);
    if (read->buffer.size > read->limit) {
        read->responder->reject(too_large(read->limit));
        return;
    }
    read_more(std::move(read));
}

void read_more(std::unique_ptr<BodyRead> read) {
    BodyBuffer& buffer = read->buffer;
    std::size_t room = buffer.capacity - kPayloadPadding - buffer.size;
    if (room == 0) {
        // One byte past the limit is enough to know the body is too large.
        std::size_t data = std::min((buffer.capacity - kPayloadPadding) * 2, read->limit + 1);
        auto larger = BodyBuffer::with_capacity(data + kPayloadPadding);
        std::memcpy(larger.data.get(), buffer.data.get(), buffer.size);
        larger.size = buffer.size;
        buffer = std::move(larger);
        room = data - buffer.size;
    }
    GInputStream* stream = read->stream.get();
    std::uint8_t* into = buffer.data.get() + buffer.size;
    g_input_stream_read_async(stream, into, std::min(room, kReadChunk), G_PRIORITY_DEFAULT, nullptr,
                              on_body_read, read.release());
}

}  // namespace

Responder AppCore::make_responder(std::string command, std::uint64_t id) {
    auto call = std::make_shared<PendingCall>();
    call->app = weak_from_this();
    call->id = id;
    call->command = std::move(command);
    return Responder(std::move(call));
}

InvokeRequest AppCore::make_request(std::string command, Payload payload, Window window,
                                    std::string webview_label, std::string origin, Responder responder,
                                    BodyBuffer json_text) {
    return InvokeRequest(std::move(command), std::move(payload), std::move(json_text), std::move(window),
                         std::move(webview_label), std::move(origin), handle(), std::move(responder));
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

    if (entry.reply) {
        // "1" or "0" for resolved or rejected, then the JSON answer.
        std::string text;
        text.reserve(body.size() + 1);
        text += status == kResolved ? '1' : '0';
        text += body;
        auto value = base::GObjectRef<JSCValue>::adopt(jsc_value_new_string(entry.js.get(), text.c_str()));
        webkit_script_message_reply_return_value(entry.reply, value.get());
        // The reply has left for the web process; the action may end the
        // webview once the page has taken it.
        if (after_answer)
            after_page_caught_up(std::make_shared<PageWait>(entry.webview, std::move(after_answer)));
        release(entry);
        return;
    }

    gsize size = body.size();
    auto* bytes = g_bytes_new_take(g_strdup(body.c_str()), size);
    auto stream = base::GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = base::GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), gint64(size)));
    webkit_uri_scheme_response_set_status(response.get(), guint(status),
                                          status == kResolved ? "OK" : "Rejected");
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The reply is for the calling document only.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", entry.origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    if (after_answer)
        after_stream_read(stream.get(), std::make_shared<PageWait>(entry.webview, std::move(after_answer)));
    webkit_uri_scheme_request_finish_with_response(entry.request.get(), response.get());
    release(entry);
}

void AppCore::fail_pending_of(WebKitWebView* webview) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.webview == webview) {
            refuse(it->second, "the webview is gone");
            release(it->second);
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
        refuse(entry, "the application has stopped");
        release(entry);
    }
}

base::ErrorOr<void> AppCore::admit(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, const std::string& origin) {
    // The window's label and the document's origin, both from the engine.
    return admission_of_callers().check(command, window_label, webview_label, origin);
}

const acl::Admission& AppCore::admission_of_callers() {
    // The table is fixed, so each caller's decisions are made once.
    if (!admission)
        admission = std::make_unique<acl::Admission>(context.permissions.access, std::string(kLocalScheme));
    return *admission;
}

std::optional<Responder> AppCore::admit_arrival(Arrival& arrival, Pending entry) {
    auto id = next_call++;
    pending.emplace(id, std::move(entry));
    Responder responder = make_responder(arrival.command, id);
    if (arrival.command.empty()) {
        responder.reject("invoke request without a command");
        return std::nullopt;
    }
    // The event poll only hands a frame the events it listened for, and a
    // listen has passed the admission check; it needs none of its own, nor
    // does the scheme grant, which makes its own. A refused caller's payload
    // is never read, let alone parsed.
    if (arrival.command != kPollCommand && arrival.command != kSchemeGrantCommand) {
        const std::string& label = arrival.window->label;
        if (auto admitted = admit(arrival.command, label, label, arrival.origin); admitted.is_error()) {
            responder.reject(admitted.error().text());
            return std::nullopt;
        }
    }
    return responder;
}

void AppCore::handle_invoke(WebKitURISchemeRequest* request) {
    // Gate before any side effect: a POST carrying the engine's Origin header.
    // <img> GETs and no-cors fetches have none.
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST")
        return refuse_request(request, "invoke requests must be POST");
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!origin_header)
        return refuse_request(request, "invoke requests must carry an Origin");
    {
        // After the loop has ended, the windows are being torn down: a call
        // now would reach a handler whose answer could never be delivered.
        std::lock_guard lock(mutex);
        if (!running)
            return refuse_request(request, "the application is shutting down");
    }
    WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
    auto window = find_window(webview);
    if (!window)
        return refuse_request(request, "the calling webview is not a window's webview");

    const char* uri = webkit_uri_scheme_request_get_uri(request);
    InvokeAddress address = parse_invoke_address(uri ? uri : "");
    Arrival arrival{window, std::move(address.command), origin_header,
                    CallSite{webview, std::move(address.frame)}, address.bytes};
    Pending entry{
        base::GObjectRef<WebKitURISchemeRequest>::ref(request), nullptr, {}, webview, origin_header};
    auto responder = admit_arrival(arrival, std::move(entry));
    if (!responder)
        return;

    std::size_t limit = arrival.command == kPollCommand ? kPollBodyLimit : kMaxPayloadBytes;
    std::size_t expected = kReadChunk;
    if (const char* length = soup_message_headers_get_one(headers, "Content-Length")) {
        std::size_t declared = 0;
        std::string_view text(length);
        auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), declared);
        if (code == std::errc() && end == text.data() + text.size()) {
            if (declared > limit) {
                responder->reject(too_large(limit));
                return;
            }
            expected = declared;
        }
    }
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) {
        deliver(std::move(arrival), std::move(*responder), BodyBuffer::with_capacity(kPayloadPadding));
        return;
    }
    auto read = std::make_unique<BodyRead>();
    read->app = shared_from_this();
    read->arrival = std::move(arrival);
    read->responder = std::move(responder);
    read->stream = base::GObjectRef<GInputStream>::adopt(stream);
    read->limit = limit;
    // One spare byte, so that the read that meets the end has room.
    read->buffer = BodyBuffer::with_capacity(std::min(expected, limit) + 1 + kPayloadPadding);
    read_more(std::move(read));
}

void AppCore::handle_invoke_message(const std::shared_ptr<WindowCore>& window, JSCValue* message,
                                    WebKitScriptMessageReply* reply) {
    {
        std::lock_guard lock(mutex);
        if (!running)
            return webkit_script_message_reply_return_error_message(reply,
                                                                    "the application is shutting down");
    }
    if (!window->webview)
        return webkit_script_message_reply_return_error_message(reply, "the calling webview is gone");
    if (!jsc_value_is_string(message))
        return webkit_script_message_reply_return_error_message(reply, "invoke messages must be text");
    // As bytes: a NUL inside the text must reach the checks, not end it.
    GBytes* text = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(text, &size));
    auto parsed = parse_invoke_message(std::string_view(data ? data : "", size));
    if (!parsed) {
        g_bytes_unref(text);
        return webkit_script_message_reply_return_error_message(reply, "invalid invoke message");
    }
    InvokeMessage& call = *parsed;
    Arrival arrival{window, std::move(call.command), call.origin,
                    CallSite{window->webview, std::move(call.frame)}, false};
    Pending entry{{},
                  webkit_script_message_reply_ref(reply),
                  base::GObjectRef<JSCContext>::ref(jsc_value_get_context(message)),
                  window->webview,
                  std::move(call.origin)};
    auto responder = admit_arrival(arrival, std::move(entry));
    if (!responder) {
        g_bytes_unref(text);
        return;
    }
    std::size_t limit = arrival.command == kPollCommand ? kPollBodyLimit : kMaxPayloadBytes;
    if (call.body.size() > limit) {
        g_bytes_unref(text);
        responder->reject(too_large(limit));
        return;
    }
    auto body = BodyBuffer::with_capacity(call.body.size() + kPayloadPadding);
    std::memcpy(body.data.get(), call.body.data(), call.body.size());
    body.size = call.body.size();
    g_bytes_unref(text);
    deliver(std::move(arrival), std::move(*responder), std::move(body));
}

void AppCore::deliver(Arrival arrival, Responder responder, BodyBuffer body) {
    // The call's webview may have gone while its body was read.
    if (!pending.contains(responder.call_->id))
        return;
    Payload payload;
    BodyBuffer json_text;
    if (arrival.bytes) {
        payload = Bytes(body.data.get(), body.data.get() + body.size);
    } else if (body.size == 0) {
        payload = nlohmann::json::object();
    } else {
        // The validator reads the spare bytes after the body; they hold nothing yet.
        std::memset(body.data.get() + body.size, ' ', kPayloadPadding);
        if (auto valid = validate_json_payload(body.text(), body.size + kPayloadPadding); valid.is_error()) {
            responder.reject(valid.error().text());
            return;
        }
        json_text = std::move(body);
    }
    std::string label = arrival.window->label;
    InvokeRequest invoke =
        make_request(std::move(arrival.command), std::move(payload), window_handle(arrival.window),
                     std::move(label), std::move(arrival.origin), std::move(responder), std::move(json_text));
    dispatch(std::move(invoke), arrival.site);
}

void AppCore::dispatch(InvokeRequest request, const CallSite& site) {
    const std::string& command = request.command();

    // The event poll only hands a frame the events it listened for, and a
    // listen has passed the admission check; it needs none of its own.
    if (command == kPollCommand) {
        poll_frame(site, std::move(request.responder()));
        return;
    }
    if (command == kSchemeGrantCommand) {
        const std::string& label = request.webview_label();
        if (admission_of_callers().admits_any(label, label, request.origin()))
            request.responder().resolve(invoke_scheme());
        else
            request.responder().reject(acl::not_allowed(command).text());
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
