// The four plug-ins: store, dialog, updater, process.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "shell/app.hpp"
#include "shell/pure/store.hpp"
#include "shell/pure/updater.hpp"
#include "support/error.hpp"

namespace shell {

namespace json = support::json;
using json::Value;

namespace {


// Throws when the arguments are not an object, the key is missing or its value is not an integer,
// so 1.5 and "1" are both refused.
std::int64_t int_arg(const Value& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer())
        throw support::Error(std::string("invalid args: expected an integer `") + key + "`");
    return args[key].get<std::int64_t>();
}

// --- store: "store.json" and friends in the application's own folder ---

class StorePlugin : public Module {
public:
    std::string name() const override { return "store"; }

    // The folder comes from the config identifier; handle relies on setup having run before it.
    void setup(App& app) override { dir_ = app_data_dir(app.context().config.identifier); }

    void handle(App&, const std::string& cmd, const Value& args, ResponderPtr r) override {
        if (cmd == "load" || cmd == "get_store") {
            // A path that resolves to a file already open returns that store's rid, so loading
            // twice shares one StoreFile; get_store never opens one and answers null instead.
            std::filesystem::path file = resolve_store_path(dir_, text_arg(args, "path"));
            for (const auto& [rid, s] : stores_)
                if (s->file() == file) return r->resolve(rid);
            if (cmd == "get_store") return r->resolve(nullptr);
            auto store = std::make_unique<StoreFile>(file);
            // The file is read before a rid is taken: if load throws, the store is dropped and no
            // rid is used up.
            store->load();
            std::int64_t rid = next_rid_++;
            stores_.emplace(rid, std::move(store));
            return r->resolve(rid);
        }
        // Every other command needs a valid rid, so an unknown command without one is reported as
        // a bad rid rather than as unsupported.
        StoreFile& s = store(args);
        if (cmd == "get") {
            const Value* v = s.get(text_arg(args, "key"));
            // Answers [value, found], so a stored null and a missing key can be told apart: [null,
            // true] against [null, false].
            return r->resolve(Value::array({v ? *v : Value(nullptr), v != nullptr}));
        }
        if (cmd == "set") {
            // The value may be null, but it must be present.
            if (!args.contains("value")) throw support::Error("invalid args: missing `value`");
            s.set(text_arg(args, "key"), args["value"]);
            return r->resolve(nullptr);
        }
        if (cmd == "has") return r->resolve(s.has(text_arg(args, "key")));
        if (cmd == "delete") return r->resolve(s.erase(text_arg(args, "key")));
        if (cmd == "clear" || cmd == "reset") {
            s.clear();
            return r->resolve(nullptr);
        }
        if (cmd == "keys" || cmd == "values" || cmd == "entries") {
            Value out = Value::array();
            // Keys, values and entries all follow the same iteration order of the store's entries
            // object.
            for (auto& [k, v] : s.entries().items()) {
                if (cmd == "keys") out.push_back(k);
                else if (cmd == "values") out.push_back(v);
                else out.push_back(Value::array({k, v}));
            }
            return r->resolve(out);
        }
        if (cmd == "length") return r->resolve(s.entries().size());
        if (cmd == "reload") {
            s.load();
            return r->resolve(nullptr);
        }
        if (cmd == "save") {
            s.save();
            return r->resolve(nullptr);
        }
        r->reject(unsupported_message("store", cmd));
    }

    // resources|close: drops a store (unsaved changes are written first).
    bool close(std::int64_t rid) {
        auto it = stores_.find(rid);
        if (it == stores_.end()) return false;
        // Unsaved changes are written first. A failed save is only printed, so the store is still
        // removed and the call still answers true.
        flush(*it->second);
        stores_.erase(it);
        return true;
    }

    void on_exit(App&) override {
        // Every store is flushed but stays open.
        for (auto& [rid, s] : stores_) flush(*s);
    }

private:
    StoreFile& store(const Value& args) {
        auto it = stores_.find(int_arg(args, "rid"));
        if (it == stores_.end()) throw support::Error("resource id " + std::to_string(int_arg(args, "rid")) + " is invalid");
        return *it->second;
    }
    // A store that is not dirty is not written, and a save error is printed rather than thrown, so
    // one failing file does not stop the others being flushed.
    static void flush(StoreFile& s) {
        if (!s.dirty()) return;
        try {
            s.save();
        } catch (const std::exception& e) {
            std::cerr << "[Store] Failed to save " << s.file().string() << ": " << e.what() << "\n";
        }
    }

    std::filesystem::path dir_;
    std::map<std::int64_t, std::unique_ptr<StoreFile>> stores_;
    // Store rids start at 1 and are never reused, even after a close.
    std::int64_t next_rid_ = 1;
};

// --- dialog: native file choosers and message boxes ---

struct ChooserCall {
    ResponderPtr r;
    bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership of the ChooserCall made in chooser. Cancelling, or accepting with no file,
    // answers null; a multiple choice answers an array, possibly empty.
    std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
    Value result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (call->multiple) {
            result = Value::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
                result.push_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
        } else if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            result = file;
            g_free(file);
        }
    }
    call->r->resolve(result);
    // Drops the one reference made by gtk_file_chooser_native_new.
    g_object_unref(dialog);
}

struct MessageCall {
    ResponderPtr r;
    bool answer;  // ask/confirm answer with a flag, message with nothing
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
    // Yes and OK count as true; No, Cancel and closing the box all count as false.
    bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (call->answer) call->r->resolve(yes);
    else call->r->resolve(nullptr);
}

class DialogPlugin : public Module {
public:
    std::string name() const override { return "dialog"; }

    void handle(App& app, const std::string& cmd, const Value& args, ResponderPtr r) override {
        // Chooser options may sit under "options" or at the top of the arguments; message boxes
        // always read the top level.
        const Value opts = args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : args;
        if (cmd == "open" || cmd == "save") return chooser(app, cmd == "save", opts, r);
        if (cmd == "message" || cmd == "ask" || cmd == "confirm") return message(app, cmd, args, r);
        r->reject(unsupported_message("dialog", cmd));
    }

private:
    static std::string opt_text(const Value& v, const char* key) {
        return v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
    }

    void chooser(App& app, bool save, const Value& o, ResponderPtr r) {
        // Directory and multiple choice only apply to opening; a save dialog ignores both.
        bool directory = o.value("directory", false) && !save;
        bool multiple = o.value("multiple", false) && !save;
        std::string title = opt_text(o, "title");
        GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                           : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        // An empty title passes null, leaving GTK's default title.
        GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), app.window(), action,
                                                              nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_select_multiple(fc, multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        std::string def = opt_text(o, "defaultPath");
        if (!def.empty()) {
            // An existing folder becomes the starting folder. Any other path is the suggested name
            // when saving, or the file to select when opening.
            if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, def.c_str());
            else if (save) gtk_file_chooser_set_current_name(fc, def.c_str());
            else gtk_file_chooser_set_filename(fc, def.c_str());
        }
        if (!directory && o.contains("filters") && o["filters"].is_array()) {
            for (const auto& f : o["filters"]) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, opt_text(f, "name").c_str());
                if (f.contains("extensions") && f["extensions"].is_array())
                    for (const auto& e : f["extensions"]) {
                        if (!e.is_string()) continue;
                        std::string ext = e.get<std::string>();
                        // "png" becomes the pattern "*.png", "*" stays as it is, and entries that
                        // are not strings are skipped. A folder picker gets no filters.
                        gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
                    }
                gtk_file_chooser_add_filter(fc, filter);
            }
        }
        // The answer comes later, from on_chooser_response, which frees this call; handle returns
        // first.
        auto* call = new ChooserCall{r, multiple};
        g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), call);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    }

    void message(App& app, const std::string& cmd, const Value& args, ResponderPtr r) {
        std::string text = opt_text(args, "message");
        std::string title = opt_text(args, "title");
        std::string kind = opt_text(args, "kind");
        // The kind only chooses the icon for a plain message; ask and confirm always show a
        // question.
        GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
        if (cmd != "message") type = GTK_MESSAGE_QUESTION;
        GtkButtonsType buttons = cmd == "ask" ? GTK_BUTTONS_YES_NO : cmd == "confirm" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
        // The text goes in as the argument to "%s", so percent signs in it show as written.
        GtkWidget* d = gtk_message_dialog_new(app.window(), GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        auto* call = new MessageCall{r, cmd != "message"};
        g_signal_connect(d, "response", G_CALLBACK(on_message_response), call);
        gtk_widget_show_all(d);
    }
};

// --- updater: the release check, the verified download and the installation ---

// Runs `work` on a worker thread of its own; its answer (or error text) reaches `r` on the
// main thread. The App outlives every worker (it lives until the process ends).
void run_in_worker(App& app, ResponderPtr r, std::function<Value()> work, std::function<void(Value&)> done = {}) {
    // A detached thread per call. The result's shared pointer lets the posted task be copied; done
    // runs on the main thread before the answer and may replace it.
    std::thread([&app, r, work = std::move(work), done = std::move(done)]() {
        try {
            auto result = std::make_shared<Value>(work());
            app.post([r, result, done] {
                if (done) done(*result);
                r->resolve(*result);
            });
        } catch (const std::exception& e) {
            std::string text = e.what();
            // An exception's text is copied out before posting, and the call is rejected with it
            // on the main thread.
            app.post([r, text] { r->reject(text); });
        }
    }).detach();
}

class UpdaterPlugin : public Module {
public:
    std::string name() const override { return "updater"; }

    // Settings that are missing, malformed or not HTTPS stop the start-up here.
    void setup(App& app) override {
        const auto& plugins = app.context().config.plugins;
        auto it = plugins.find("updater");
        // A missing "updater" entry passes null to parse_settings.
        settings_ = updater::parse_settings(it == plugins.end() ? nullptr : &it->second);
        program_ = program_path();
        kind_ = updater::detect_install_kind(program_, app.context().package.package_name);
        // The test program's stand-in for pkexec and the package tool.
        if (const TestSwitches& t = test_switches(); !t.package_tool.empty()) {
            package_tool_ = t.package_tool;
            if (t.debian_package) kind_ = updater::InstallKind::DebianPackage;
        }
    }

    void handle(App& app, const std::string& cmd, const Value& args, ResponderPtr r) override {
        // check, download and install each answer later, from a worker thread posted back to the
        // main thread.
        if (cmd == "check") return check(app, r);
        if (cmd == "download" || cmd == "download_and_install") return download(app, args, cmd == "download_and_install", r);
        if (cmd == "install") return install(app, args, r);
        r->reject(unsupported_message("updater", cmd));
    }

    void on_exit(App&) override {
        // Verified downloads not taken up by a running install are discarded when the program
        // exits.
        for (auto& [rid, u] : updates_)
            if (u.verified && !u.busy) updater::discard(*u.verified);
    }

    // After a restart: the new program started, so the one it replaced goes.
    void keep_new_program() {
        updater::keep_new(previous_);
        previous_.clear();
    }

    // After a restart that failed: the program it replaced takes its place again. Returns what
    // the restart's reason should add.
    std::string put_back_previous() {
        if (previous_.empty()) return {};
        // previous_ is cleared before the put-back, so a second call returns an empty note and
        // does nothing.
        std::string previous = std::exchange(previous_, {});
        try {
            updater::put_back(previous, program_);
            return "; the previous version was put back";
        } catch (const std::exception& e) {
            return std::string("; ") + e.what();
        }
    }

private:
    // The release found by check. It holds the verified download after download, until install
    // takes it, and stays busy while a worker uses it.
    struct Pending {
        updater::Release release;
        std::optional<updater::Verified> verified;
        bool busy = false;
    };

    void check(App& app, ResponderPtr r) {
        // Copies go to the worker so the thread never reads the plug-in's fields.
        auto settings = settings_;
        auto current = app.context().package.version;
        auto kind = kind_;
        auto found = std::make_shared<std::optional<updater::Release>>();
        run_in_worker(app, r, [settings, current, kind, found]() -> Value {
            *found = updater::check(settings, current, kind);
            return nullptr;
        }, [this, current, found](Value& result) {
            // No newer release leaves the answer null. Otherwise this main-thread step gives a
            // rid, e.g. 1 for the first found, records the release, and replaces the answer with
            // its details.
            if (!*found) return;
            std::int64_t rid = next_rid_++;
            const updater::Release& rel = **found;
            result = {{"rid", rid}, {"currentVersion", current.to_string()}, {"version", rel.version},
                      {"date", rel.date.empty() ? Value(nullptr) : Value(rel.date)},
                      {"body", rel.notes.empty() ? Value(nullptr) : Value(rel.notes)}};
            updates_[rid] = Pending{rel, std::nullopt, false};
        });
    }

    Pending& pending(const Value& args) {
        std::int64_t rid = int_arg(args, "rid");
        auto it = updates_.find(rid);
        if (it == updates_.end()) throw support::Error("resource id " + std::to_string(rid) + " is invalid");
        // A busy update refuses a second download or install until the first answers.
        if (it->second.busy) throw support::Error("The update is already being downloaded or installed");
        return it->second;
    }

    void download(App& app, const Value& args, bool and_install, ResponderPtr r) {
        Pending& p = pending(args);
        std::int64_t channel = int_arg(args, "onEvent");
        std::int64_t rid = int_arg(args, "rid");
        // Marked busy before the worker starts. The AfterResponder clears it on the main thread
        // whether the call resolves or rejects.
        p.busy = true;
        auto release = p.release;
        auto settings = settings_;
        auto kind = kind_;
        auto program = program_;
        auto tool = package_tool_;
        auto verified = std::make_shared<std::optional<updater::Verified>>();
        auto previous = std::make_shared<std::string>();
        // The page gives up on an installation after its own bound: it stops before that.
        updater::Deadline deadline;
        if (and_install) deadline = std::chrono::steady_clock::now() + updater::kInstallBound;
        updater::DownloadEvents ev;
        App* a = &app;
        // A content length that is not known is sent as null. Each event is posted to the main
        // thread and sent on the page's onEvent channel.
        ev.started = [a, channel](std::optional<std::uint64_t> len) {
            Value data = {{"contentLength", len ? Value(*len) : Value(nullptr)}};
            a->post([a, channel, data] { a->send(channel, {{"event", "Started"}, {"data", data}}); });
        };
        ev.progress = [a, channel](std::size_t n) {
            a->post([a, channel, n] { a->send(channel, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); });
        };
        ev.finished = [a, channel] { a->post([a, channel] { a->send(channel, {{"event", "Finished"}}); }); };
        // The entry is looked up again by rid and left alone if it is gone.
        auto release_busy = [this, rid] {
            auto it = updates_.find(rid);
            if (it != updates_.end()) it->second.busy = false;
        };
        auto r2 = std::make_shared<AfterResponder>(r, release_busy);
        // Everything is captured by value. The worker writes the verified download or the replaced
        // program's path through the shared pointers, and never both.
        run_in_worker(app, r2, [=]() -> Value {
            updater::Verified v = updater::download(release, settings, kind, program, ev, deadline);
            if (and_install) *previous = updater::install(v, program, tool, deadline);
            else *verified = v;
            return nullptr;
        }, [this, rid, verified, previous](Value&) {
            if (*verified) updates_[rid].verified = *verified;
            if (!previous->empty()) previous_ = *previous;
        });
    }

    void install(App& app, const Value& args, ResponderPtr r) {
        Pending& p = pending(args);
        // install takes the verified copy out, so a failed install needs a fresh download before
        // it can be tried again.
        if (!p.verified) throw support::Error("The update has not been downloaded yet");
        std::int64_t rid = int_arg(args, "rid");
        p.busy = true;
        auto v = *p.verified;
        p.verified.reset();
        auto program = program_;
        auto tool = package_tool_;
        auto r2 = std::make_shared<AfterResponder>(r, [this, rid] {
            auto it = updates_.find(rid);
            if (it != updates_.end()) it->second.busy = false;
        });
        auto previous = std::make_shared<std::string>();
        // Unlike download_and_install, this install runs with no deadline.
        run_in_worker(app, r2, [v, program, tool, previous]() -> Value {
            *previous = updater::install(v, program, tool);
            return nullptr;
        }, [this, previous](Value&) {
            if (!previous->empty()) previous_ = *previous;
        });
    }

    // Runs `after` on the main thread once the call is answered, whichever way.
    class AfterResponder : public Responder {
    public:
        // after runs before the inner answer, so the busy flag is already clear when the page
        // hears the outcome.
        AfterResponder(ResponderPtr inner, std::function<void()> after) : inner_(std::move(inner)), after_(std::move(after)) {}
        void resolve(const Value& v) override {
            after_();
            inner_->resolve(v);
        }
        void reject(const std::string& t) override {
            after_();
            inner_->reject(t);
        }

    private:
        ResponderPtr inner_;
        std::function<void()> after_;
    };

    updater::Settings settings_;
    std::string program_;
    updater::InstallKind kind_ = updater::InstallKind::Portable;
    std::vector<std::string> package_tool_;
    // Cleared by keep_new_program once the new program starts, or by put_back_previous when the
    // restart fails.
    std::string previous_;  // the program an installed update replaced, until the restart
    std::map<std::int64_t, Pending> updates_;
    std::int64_t next_rid_ = 1;
};

// --- process: exit and restart ---

class ProcessPlugin : public Module {
public:
    std::string name() const override { return "process"; }
    void handle(App& app, const std::string& cmd, const Value& args, ResponderPtr r) override {
        if (cmd == "exit") {
            // A missing or non-integer code exits with 0. The page is answered before the exit is
            // requested.
            int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
            r->resolve(nullptr);
            app.exit(code);
        }
        if (cmd == "restart") {
            // "Started" is the new process's own word (restart::confirm_started); until then the
            // program an update replaced stays beside it, and comes back when no word comes.
            auto* up = dynamic_cast<UpdaterPlugin*>(app.module("updater"));
            std::string why = app.restart([up] {
                if (up) up->keep_new_program();
            });
            // A failed restart puts back the replaced program, if there is one, and adds the
            // outcome to the reason.
            if (up) why += up->put_back_previous();
            return r->reject(why);  // answers only when it failed
        }
        r->reject(unsupported_message("process", cmd));
    }
};

}  // namespace

bool close_store_resource(App& app, std::int64_t rid) {
    // False when no store module is registered, as well as when the store plug-in has no store
    // under that rid.
    auto* store = dynamic_cast<StorePlugin*>(app.module("store"));
    return store && store->close(rid);
}

// Each factory returns a new plug-in; setup and on_exit are left for the App to call.
std::unique_ptr<Module> store_plugin() { return std::make_unique<StorePlugin>(); }
std::unique_ptr<Module> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Module> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Module> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell
