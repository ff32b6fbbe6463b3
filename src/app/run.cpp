#include "app/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "intake/beam/beam.hpp"
#include "lib/dispatcher.hpp"
#include "lib/state.hpp"
#include "shell/shell.hpp"
#include "support/error.hpp"

namespace app {

namespace {

constexpr size_t kContextStack = 8u * 1024 * 1024;

// Managed state: the cloud token store (empty) and the Beam state (not running), one each
// for the whole process.
lib::ManagedState managed;

// The one-shot start-up hook: starts the Beam receiver; start-up never fails because of it.
bool setup_hook(support::AppHandle& app) {
    try {
        beam_server::start_server(app, managed.state);
    } catch (const std::exception& e) {
        std::cerr << std::string("[BeamServer] Failed to start receiver: ") + e.what() + "\n" << std::flush;
    }
    return true;
}

struct ContextJob {
    shell::EmbeddedAssetSet assets;
    std::optional<shell::AppContext> context;
    std::string error;
};

void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        shell::ContextSources sources = shell::embedded_sources();
#ifdef VV_TEST_HOOKS
        // Test builds only: feed a version text, to exercise the failure path.
        if (const char* v = std::getenv("VV_TEST_VERSION_TEXT")) sources.version_text = v;
        // ...and the updater's endpoint and key, to point it at a loopback server.
        const char* endpoint = std::getenv("VV_TEST_UPDATER_ENDPOINT");
        const char* pubkey = std::getenv("VV_TEST_UPDATER_PUBKEY");
        if (endpoint || pubkey) {
            support::json::Value entry = support::json::parse(sources.updater);
            if (endpoint) entry["endpoints"] = support::json::Value::array({endpoint});
            if (pubkey) entry["pubkey"] = pubkey;
            sources.updater_text = support::json::write_compact(entry);
        }
#endif
        job->context = shell::build_context(std::move(job->assets), sources);
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
    std::cerr << line << "\n";
    std::cerr.flush();
    ::_exit(101);
}

}  // namespace

void run() {
    shell::Builder builder;
    builder.plugin(shell::store_plugin())
        .plugin(shell::dialog_plugin())
        .plugin(shell::updater_plugin())
        .plugin(shell::process_plugin());

    builder.setup(setup_hook);
    builder.invoke_handler([](std::string_view name, const support::json::Value& args) {
        std::optional<lib::Reply> reply = lib::dispatch(name, args, managed);
        if (!reply) return shell::Reply{false, support::json::write_compact(support::json::Value(lib::not_found_message(name)))};
        return shell::Reply{reply->resolved, std::move(reply->json)};
    });

    ContextJob job{shell::embedded_asset_set(), std::nullopt, {}};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail("failed to spawn thread: unable to create thread with 8MiB stack: " + support::os_error_text(rc));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context) fail("error: the generated application context failed while it was being created: " + job.error);

    std::string error;
    try {
        error = builder.run(std::move(*job.context));
    } catch (const std::exception& e) {
        // A plug-in that cannot be set up is a shell that cannot start.
        error = e.what();
    }
    fail("error while running the application: " + error);
}

}  // namespace app
