// One page command as the application's invoke handler receives it, the
// one-shot responder that answers it, and the readers of its arguments.
//
// Trust boundary: the command name and the payload come from page script and
// are untrusted; the window, the webview label and the caller's origin were
// learnt from the engine, not from the page.
#pragma once

#include <base/error_or.h>
#include <framework/app.h>
#include <framework/payload.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace framework {

namespace detail {
struct PendingCall;
}

// Answers a page call exactly once, from any thread. A responder destroyed
// unanswered rejects the call, so no page promise is left hanging.
class Responder {
public:
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    ~Responder();

    void resolve(nlohmann::json value);
    void reject(nlohmann::json value);
    // Resolves with the value or rejects with the error's display text.
    void respond(base::ErrorOr<nlohmann::json> result);
    bool answered() const { return !call_; }
    // Runs `action` on the main thread once the answer has been handed to the
    // engine, or once it is known that it cannot be: for work that would end
    // the channel the answer travels on, such as closing the calling window.
    // Set it before answering; on an answered responder it runs soon.
    void after_answer(std::function<void()> action);

private:
    friend struct detail::AppCore;
    explicit Responder(std::shared_ptr<detail::PendingCall> call) : call_(std::move(call)) {}
    // Resolves with JSON text made by the framework itself.
    void resolve_text(std::string json_text);
    std::shared_ptr<detail::PendingCall> call_;
};

class InvokeRequest {
public:
    InvokeRequest(InvokeRequest&&) noexcept = default;
    InvokeRequest& operator=(InvokeRequest&&) noexcept = default;

    const std::string& command() const { return command_; }
    // A JSON payload is decoded when first read, so a command that never reads
    // its arguments never pays for them. Not to be read from two threads at once.
    const Payload& payload() const;
    const Window& window() const { return window_; }
    const std::string& webview_label() const { return webview_label_; }
    // The calling document's origin as the engine reported it ("null" when opaque).
    const std::string& origin() const { return origin_; }
    const App& app() const { return app_; }
    Responder& responder() { return responder_; }

    // Argument readers (see Arguments).
    base::ErrorOr<std::string> required_string(std::string_view key) const {
        return Arguments(command_, payload()).required_string(key);
    }
    base::ErrorOr<std::optional<std::string>> optional_string(std::string_view key) const {
        return Arguments(command_, payload()).optional_string(key);
    }
    base::ErrorOr<std::optional<double>> optional_number(std::string_view key) const {
        return Arguments(command_, payload()).optional_number(key);
    }
    base::ErrorOr<std::optional<std::uint64_t>> optional_u64(std::string_view key) const {
        return Arguments(command_, payload()).optional_u64(key);
    }
    base::ErrorOr<nlohmann::json> required_value(std::string_view key) const {
        return Arguments(command_, payload()).required_value(key);
    }

private:
    friend struct detail::AppCore;
    // `json_text`, when not empty, is validated JSON text that `payload` is decoded from on first read.
    InvokeRequest(std::string command, Payload payload, BodyBuffer json_text, Window window,
                  std::string webview_label, std::string origin, App app, Responder responder)
        : command_(std::move(command)), payload_(std::move(payload)), json_text_(std::move(json_text)),
          window_(std::move(window)), webview_label_(std::move(webview_label)), origin_(std::move(origin)),
          app_(std::move(app)), responder_(std::move(responder)) {}

    std::string command_;
    mutable Payload payload_;
    mutable BodyBuffer json_text_;
    Window window_;
    std::string webview_label_;
    std::string origin_;
    App app_;
    Responder responder_;
};

}  // namespace framework
