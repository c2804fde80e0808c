// Events to pages. Script evaluation reaches only main frames, so each frame
// that listens holds a long poll on the invoke channel; an emit answers the
// held poll, or queues the event until the frame polls again.
//
// Trust boundary: frame ids and handler ids come from the page's bridge and
// only ever select among that webview's own frames.
#include "app_core.h"

namespace framework::detail {

namespace {
constexpr auto kHoldFor = std::chrono::seconds(25);      // then the poll is answered empty and renewed
constexpr auto kForgetAfter = std::chrono::seconds(60);  // a frame that stopped polling has gone
constexpr std::size_t kQueueLimit = 10000;               // oldest events are dropped beyond this

// One poll's answer: the queued events, as a JSON array.
std::string take_batch(std::deque<std::string>& queue) {
    std::string batch = "[";
    for (auto& item : queue) {
        if (batch.size() > 1)
            batch += ',';
        batch += item;
    }
    batch += ']';
    queue.clear();
    return batch;
}
}  // namespace

base::ErrorOr<void> AppCore::emit_filtered(std::string_view target, std::string_view event,
                                           const nlohmann::ordered_json& payload) {
    TRY(check_event_name(event));
    // Written once for every frame, keeping the payload's key order.
    const std::string item = json_text(nlohmann::ordered_json{{"event", event}, {"payload", payload}});
    // wake and batches are filled in step, so index i pairs a responder with its own batch. They
    // are answered after the lock is released, so that no responder runs under events_mutex.
    std::vector<Responder> wake;
    std::vector<std::string> batches;
    {
        std::lock_guard lock(events_mutex);
        for (auto& [id, frame] : frames) {
            if (!target.empty() && frame.webview_label != target)
                continue;
            bool listens = false;
            for (auto& [handler, name] : frame.handlers)
                listens = listens || name == event;
            if (!listens)
                continue;
            // At the limit the oldest event makes room for the new one, so the queue stays at
            // 10000.
            if (frame.queue.size() >= kQueueLimit)
                frame.queue.pop_front();
            frame.queue.push_back(item);
            // A poll is held only while the queue is empty, so the batch sent here holds just the
            // event pushed above.
            if (frame.held) {
                wake.push_back(std::move(*frame.held));
                frame.held.reset();
                batches.push_back(take_batch(frame.queue));
            }
        }
    }
    for (std::size_t i = 0; i < wake.size(); ++i)
        wake[i].resolve_text(std::move(batches[i]));

    // Native listeners match by event name alone, whatever the target. They are copied and called
    // without the mutex, so a listener may itself call listen, unlisten or emit.
    std::vector<std::function<void(const nlohmann::json&)>> natives;
    {
        std::lock_guard lock(mutex);
        for (auto& [id, listener] : native_listeners) {
            if (listener.first == event)
                natives.push_back(listener.second);
        }
    }
    if (!natives.empty()) {
        const nlohmann::json native_payload = payload;
        for (auto& listener : natives)
            listener(native_payload);
    }
    return {};
}

base::ErrorOr<nlohmann::json> AppCore::listen_frame(const CallSite& site, const std::string& webview_label,
                                                    std::string event, std::uint64_t handler) {
    TRY(check_event_name(event));
    if (site.frame.empty())
        return base::Error::from_string("listen needs the frame's channel");
    std::lock_guard lock(events_mutex);
    // The first listen creates the channel and ties the frame id to its webview. Later calls with
    // that id must come from the same webview, or they are refused without touching the channel.
    auto [it, inserted] = frames.try_emplace(site.frame);
    FrameChannel& frame = it->second;
    if (inserted) {
        frame.webview = site.webview;
        frame.webview_label = webview_label;
        frame.last_seen = Clock::now();
    } else if (frame.webview != site.webview) {
        return base::Error::from_string("listen from a frame of another webview");
    }
    // Listening again with the same handler id replaces its event name.
    frame.handlers[handler] = std::move(event);
    return nlohmann::json(handler);
}

void AppCore::unlisten_frame(const CallSite& site, std::uint64_t handler) {
    std::lock_guard lock(events_mutex);
    auto it = frames.find(site.frame);
    // An unknown frame, a foreign webview or an unknown handler is ignored. The channel itself
    // stays, even with no handlers left, until it expires or its webview's frames are dropped.
    if (it != frames.end() && it->second.webview == site.webview)
        it->second.handlers.erase(handler);
}

void AppCore::poll_frame(const CallSite& site, Responder responder) {
    std::optional<Responder> replaced;
    std::string batch;
    {
        std::lock_guard lock(events_mutex);
        auto it = frames.find(site.frame);
        // Channels are made by listen_frame, so a poll before the first listen, or after the frame
        // was forgotten, has nothing to wait on.
        if (it == frames.end() || it->second.webview != site.webview) {
            responder.reject("no event channel for this frame");
            return;
        }
        FrameChannel& frame = it->second;
        frame.last_seen = Clock::now();
        // A frame has at most one held poll. A newer one takes its place, and the older is
        // answered with an empty array below, once the lock is released.
        if (frame.held) {
            replaced = std::move(frame.held);
            frame.held.reset();
        }
        if (frame.queue.empty()) {
            frame.held = std::move(responder);
            frame.held_since = Clock::now();
        } else {
            batch = take_batch(frame.queue);
        }
    }
    if (replaced)
        replaced->resolve(nlohmann::json::array());
    if (!responder.answered() && !batch.empty())
        responder.resolve_text(std::move(batch));
}

// Driven by the five-second timer of Builder::run, so a poll is renewed at the first tick past 25
// seconds, normally by about 30.
void AppCore::expire_frames() {
    std::vector<Responder> renew;
    {
        std::lock_guard lock(events_mutex);
        auto now = Clock::now();
        for (auto it = frames.begin(); it != frames.end();) {
            FrameChannel& frame = it->second;
            if (frame.held && now - frame.held_since > kHoldFor) {
                renew.push_back(std::move(*frame.held));
                frame.held.reset();
                // Restarts the 60 seconds: the frame could not poll again while its poll was held,
                // so it must not be forgotten in the same pass.
                frame.last_seen = now;
            }
            // A frame with a held poll is never forgotten here, however old its last_seen is.
            if (!frame.held && now - frame.last_seen > kForgetAfter)
                it = frames.erase(it);
            else
                ++it;
        }
    }
    for (auto& responder : renew)
        responder.resolve(nlohmann::json::array());
}

void AppCore::drop_frames_of(WebKitWebView* webview) {
    // Declared outside the locked block, so the channels are destroyed after the unlock. A held
    // Responder that is dropped unanswered still sends an answer, and that must not happen under
    // events_mutex.
    std::vector<FrameChannel> gone;
    {
        std::lock_guard lock(events_mutex);
        for (auto it = frames.begin(); it != frames.end();) {
            if (it->second.webview == webview) {
                gone.push_back(std::move(it->second));
                it = frames.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void AppCore::drop_all_frames() {
    std::map<std::string, FrameChannel> gone;
    {
        std::lock_guard lock(events_mutex);
        // Swapping empties the map in one step and leaves the destruction of the channels until
        // the lock is gone.
        gone.swap(frames);
    }
}

}  // namespace framework::detail
