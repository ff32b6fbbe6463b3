// The bridge, page to back end: the page's calls through the "invoke" message handler, the
// origin and permission checks, and the answers, large ones handed over on their own.
#include <memory>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/parts.hpp"
#include "shell/pure/acl.hpp"
#include "shell/pure/answer_parts.hpp"
#include "shell/pure/embedded.hpp"
#include "shell/pure/page_call.hpp"

namespace shell {

namespace json = support::json;

namespace {

constexpr size_t kLargeAnswerBytes = 256 * 1024;

// A reply to the page's postMessage promise; keeps the reply and its JS context alive
// until answered (dialogs answer later).
class ScriptReply : public Responder {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~ScriptReply() override {
        if (reply_) {
            // Never leave the page's promise hanging.
            webkit_script_message_reply_return_error_message(reply_, "The call was dropped without an answer");
            release();
        }
    }
    void resolve(const json::Value& result) override { resolve_json(json::write_compact(result)); }
    // The page gets the JSON text as one string and parses it there (bridge.js): a string
    // crosses to the web process as one block, a value made here would cross node by node.
    // JSON text holds no NUL byte, so the C string is the whole text.
    void resolve_json(std::string text) override {
        if (!reply_) return;
        JSCValue* v = nullptr;
        // A large answer reaches the page faster on its own than as the reply string
        // (hand_over_answer): the reply then only names it, and bridge.js pairs the two.
        if (text.size() >= kLargeAnswerBytes && g_app->view() && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            std::uint64_t id = g_app->hand_over_answer(std::move(text));
            std::string ref = "{\"answer\":" + std::to_string(id) + "}";
            v = jsc_value_new_from_json(ctx_, ref.c_str());
        }
        if (!v) v = jsc_value_new_string(ctx_, text.c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
        release();
    }
    void reject(const std::string& text) override {
        if (!reply_) return;
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
        release();
    }

private:
    void release() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(ctx_);
        reply_ = nullptr;
        ctx_ = nullptr;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    auto r = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    // The page sends its call as JSON text; an object is taken too.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    PageCall call;
    try {
        call = read_page_call(text ? text : "null");
    } catch (const std::exception& e) {
        g_free(text);
        r->reject(e.what());
        return TRUE;
    }
    g_free(text);
    g_app->on_invoke(call.cmd, call.args, r);
    return TRUE;
}

}  // namespace

WebKitUserContentManager* new_bridge_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::invoke", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "invoke", nullptr);
    std::string bridge(data::embedded_file("bridge.js"));
    const gchar* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    return ucm;
}

bool App::local_origin() const { return view_ && is_app_uri(webkit_web_view_get_uri(view_)); }

void App::on_invoke(const std::string& name, const json::Value& args, ResponderPtr r) {
    // Only the application's own pages speak to the back end.
    if (!local_origin()) {
        r->reject(not_allowed_message(name));
        return;
    }
    auto key = split_command_key(name);
    if (!key) {
        Reply reply = invoke_(name, args);
        if (reply.resolved) {
            r->resolve_json(std::move(reply.json));
        } else {
            json::Value text = json::parse(reply.json);
            r->reject(text.is_string() ? text.get<std::string>() : reply.json);
        }
        return;
    }
    Origin origin{true, webkit_web_view_get_uri(view_)};
    if (!context_.authority->resolve_access(name, window_config().label, window_config().label, origin)) {
        r->reject(not_allowed_message(name));
        return;
    }
    Module* m = module(key->first);
    if (!m) {
        r->reject(plugin_not_found_message(key->first));
        return;
    }
    try {
        m->handle(*this, key->second, args, r);
    } catch (const std::exception& e) {
        r->reject(e.what());
    }
}

namespace {

// The page gets a large array in parts of about this size: each crosses and is read while
// the next is on its way, and the engine's buffers for one part are used again for the next
// (fresh memory costs a page fault every 4 KiB).
constexpr size_t kAnswerPartBytes = 256 * 1024;

// A large answer on its way as values; its text is kept until the page has taken every part,
// in case it does not.
struct PendingAnswer {
    std::uint64_t id;
    std::string text;
    size_t waiting = 0;
    bool missed = false;
};

void on_answer_part_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<PendingAnswer*>(data);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) g_object_unref(v);
    if (error) {
        p->missed = true;
        g_error_free(error);
    }
    if (--p->waiting) return;
    std::unique_ptr<PendingAnswer> done(p);
    // The page did not take every part: the text goes the other way, so the call is answered.
    if (done->missed) g_app->pass_answer_text(done->id, done->text);
}

}  // namespace

std::uint64_t App::hand_over_answer(std::string text) {
    std::uint64_t id = next_answer_++;
    if (!local_origin() || !reads_as_literal(text)) {
        pass_answer_text(id, text);
        return id;
    }
    // JSON text is a JS expression. A script that calls a dotted name with one JSON literal
    // is read by the engine's JSON parser (the JSONP path), so the page gets the value at the
    // cost of one parse, without the conversions a string argument goes through. Each script
    // is copied by the call, so one buffer serves every part.
    auto* p = new PendingAnswer{id, std::move(text)};
    const std::vector<std::string_view> runs = array_runs(p->text, kAnswerPartBytes);
    const bool whole = runs.size() == 1;
    const std::string tail = ",\"parts\":" + std::to_string(runs.size()) + ",\"value\":";
    const char* head = test_switches().answer_values_fail ? "window.__VV__._noSuchAnswer({\"id\":"
                                                          : "window.__VV__._answerValue({\"id\":";
    p->waiting = runs.size();
    std::string script;
    for (size_t k = 0; k < runs.size(); ++k) {
        script.assign(head).append(std::to_string(id)).append(",\"part\":").append(std::to_string(k)).append(tail);
        if (whole) script.append(runs[k]);
        else script.append("[").append(runs[k]).append("]");
        script.append("})");
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, kOrigin,
                                            nullptr, on_answer_part_evaluated, p);
    }
    return id;
}

void App::pass_answer_text(std::uint64_t id, const std::string& text) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "t", static_cast<guint64>(id));
    g_variant_dict_insert(&dict, "text", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(view_, "if (window.__VV__) window.__VV__._answer(id, text);", -1,
                                                   g_variant_dict_end(&dict), nullptr, kOrigin, nullptr, nullptr, nullptr);
}

}  // namespace shell
