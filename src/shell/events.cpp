// Back end to page: events and channel messages, posted from any thread and delivered on the
// main thread to the page's listeners; held for a name nobody listens to yet.
#include <mutex>

#include "shell/app.hpp"
#include "shell/parts.hpp"

namespace shell {

namespace json = support::json;

namespace {

// At most this many payloads are kept for each event name nobody listens to; a seventeenth drops
// the oldest.
constexpr size_t kHeldPerEvent = 16;

// It removes itself, so each post runs one flush. A flush may find the queue empty when an earlier
// flush already took its task.
gboolean flush_idle(gpointer) {
    g_app->flush_events();
    return G_SOURCE_REMOVE;
}

}  // namespace

// The event and payload are copied into the task, so the caller may be on any thread and its
// values may go away before delivery.
void App::emit(const std::string& event, const json::Value& payload) {
    post([this, event, payload] { deliver(event, payload); });
}

void App::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    // On the default context this flushes at once when the caller owns that context, and otherwise
    // schedules the flush on the thread that owns it.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, flush_idle, nullptr, nullptr);
}

void App::flush_events() {
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // The queue is swapped out under the lock and run without it, so a task that posts again
        // adds to the fresh queue instead of blocking.
        pending.swap(queue_);
    }
    for (auto& task : pending) task();
}

void App::send(std::int64_t channel, const json::Value& message) { call_deliver(channel, message); }

void App::call_deliver(std::int64_t handler, const json::Value& message) {
    // The message crosses as JSON text and is parsed in the page; the handler crosses as a 64-bit
    // integer.
    std::string text = json::write_compact(message);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "handler", "x", static_cast<gint64>(handler));
    g_variant_dict_insert(&dict, "message", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__VV__) window.__VV__._deliver(handler, JSON.parse(message));", -1, g_variant_dict_end(&dict),
        nullptr, kOrigin, nullptr, nullptr, nullptr);
}

// Each listener for the name gets its own call carrying its id. A payload is held only when no
// listener matched.
void App::deliver(const std::string& event, const json::Value& payload) {
    bool any = false;
    for (const Listener& l : listeners_) {
        if (l.event != event) continue;
        any = true;
        call_deliver(l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
    }
    if (!any) {
        // Nobody listens yet: keep the last few for the first listener.
        auto& held = held_[event];
        held.push_back(payload);
        while (held.size() > kHeldPerEvent) held.pop_front();
    }
}

std::uint64_t App::listen(const std::string& event, std::int64_t handler) {
    std::uint64_t id = next_listener_++;
    listeners_.push_back({id, event, handler});
    auto it = held_.find(event);
    // The listener is added before the held payloads are replayed through deliver, so they reach
    // it, and any other listener for the name, in the order they were held.
    if (it != held_.end()) {
        std::deque<json::Value> held = std::move(it->second);
        held_.erase(it);
        for (auto& p : held) deliver(event, p);
    }
    return id;
}

void App::unlisten(std::uint64_t id) {
    // An unknown id removes nothing and raises no error.
    std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

// A new page drops every listener, but payloads already held are kept for the new page's first
// listener.
void App::on_page_committed() { listeners_.clear(); }

}  // namespace shell
