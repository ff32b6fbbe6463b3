/*
 * Checks the permission grants that the embedded context's authority resolves: how many keys and
 * grants there are and how they spread over modules, the order of the parsed manifests, per-call
 * access decisions, command key splitting and the refusal messages, capability parsing errors, and
 * window label glob matching. Every ACL test reads the same authority, which is built once and
 * kept in a function-local static, so the embedded manifests are parsed a single time per test
 * run.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/pure/acl.hpp"
#include "shell/pure/context.hpp"
#include "shell/pure/embedded.hpp"

using namespace shell;

namespace {

// Returns a reference into a function-local static context, so the authority it dereferences lives
// until the process ends, and later calls reuse it instead of building it again. C++ makes the
// first construction thread-safe.
const Authority& authority() {
    static AppContext ctx = run::inner(EmbeddedAssetSet{});
    return *ctx.authority;
}

// Stands for a request from the app's own page; the first field is the local flag, which Checks
// turns off to build a remote origin that must be refused.
const Origin kLocal{true, "app://localhost/index.html"};

}  // namespace

// Sums the list sizes over every allowed key. 114 keys, nine of which hold two grants, give 114 +
// 9 = 123, so the key total, the grant total and the doubled set check one another.
TEST(ShellAcl, GrantSetHas114KeysAnd123Grants) {
    const GrantSet& g = authority().grants();
    size_t grants = 0;
    std::set<std::string> doubled;
    for (const auto& [key, list] : g.allowed) {
        grants += list.size();
        if (list.size() == 2) doubled.insert(key);
        for (const Grant& gr : list) {
            EXPECT_TRUE(gr.local);
            // ASSERT ends the test before windows[0] is read when the list is empty.
            ASSERT_EQ(gr.windows.size(), 1u);
            EXPECT_EQ(gr.windows[0].pattern(), "main");
            EXPECT_TRUE(gr.webviews.empty());
            EXPECT_FALSE(gr.scope);
        }
    }
    EXPECT_EQ(g.allowed.size(), 114u);
    EXPECT_EQ(grants, 123u);
    EXPECT_EQ(doubled, (std::set<std::string>{"plugin:dialog|open", "plugin:dialog|save", "plugin:store|delete",
                                              "plugin:store|get", "plugin:store|load", "plugin:store|save",
                                              "plugin:store|set", "plugin:updater|check",
                                              "plugin:updater|download_and_install"}));
    EXPECT_TRUE(g.denied.empty());
    EXPECT_TRUE(g.command_scopes.empty());
    EXPECT_TRUE(g.global_scopes.empty());
    EXPECT_FALSE(g.app_manifest);
}

// Counts keys by the module part split from each key. The fourteen counts add up to 114
// (7+5+4+5+22+8+2+1+1+14+11+4+4+26), matching the key total in the test above.
TEST(ShellAcl, KeysPerModule) {
    std::map<std::string, size_t> per_module;
    for (const auto& [key, list] : authority().grants().allowed) per_module[split_command_key(key)->first]++;
    EXPECT_EQ(per_module, (std::map<std::string, size_t>{{"app", 7},      {"dialog", 5}, {"event", 4},   {"image", 5},
                                                         {"menu", 22},    {"path", 8},   {"process", 2}, {"resources", 1},
                                                         {"shell", 1},    {"store", 14}, {"tray", 11},   {"updater", 4},
                                                         {"webview", 4},  {"window", 26}}));
}

// Manifests come back as an ordered list of name and manifest pairs, so the exact iteration order
// is fixed here. The first entry's default set lists nine core defaults in its own order, not in
// alphabetical order.
TEST(ShellAcl, ManifestsInOrder) {
    std::vector<std::string> names;
    for (const auto& [n, m] : authority().manifests()) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                               "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                               "process", "shell", "store", "updater"}));
    EXPECT_EQ(authority().manifests()[0].second.default_set,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// The grant count is compared for each case; a refusal is an empty result and counts as 0.
TEST(ShellAcl, Checks) {
    struct Case {
        const char* key;
        const char* window;
        bool local;
        size_t grants;  // 0: refused
    };
    const Case cases[] = {
        {"plugin:window|inner_size", "main", true, 1},
        {"plugin:store|get", "main", true, 2},
        {"plugin:shell|open", "main", true, 1},  // passes; the module is then missing
        {"plugin:tray|new", "main", true, 1},
        {"plugin:window|set_title", "main", true, 0},
        {"plugin:window|close", "main", true, 0},
        {"plugin:shell|execute", "main", true, 0},
        {"plugin:app|app_hide", "main", true, 0},
        {"plugin:window|inner_size", "Main", true, 0},
        {"plugin:window|inner_size", "main2", true, 0},
        {"plugin:window|inner_size", "mai", true, 0},
        {"plugin:window|inner_size", "", true, 0},
        {"plugin:window|inner_size", "main", false, 0},
        {"plugin:WINDOW|inner_size", "main", true, 0},
        {"plugin:window|inner_size ", "main", true, 0},
        {"embed_all", "main", true, 0},  // never in the grants: the dispatcher serves it
    };
    for (const Case& c : cases) {
        // Any case whose local flag is false gets a remote https origin instead of the app page.
        Origin o = c.local ? kLocal : Origin{false, "https://example.org/"};
        // The same label is passed as both the window and the webview. Labels must match the grant
        // pattern exactly and case-sensitively, so Main, main2, mai and an empty label are all
        // refused, as are an upper-case module and a trailing space in the key.
        auto r = authority().resolve_access(c.key, c.window, c.window, o);
        EXPECT_EQ(r ? r->size() : 0u, c.grants) << c.key << " from " << c.window;
    }
}

// Splitting needs the exact lower-case plugin: prefix, and the module ends at the first bar, so
// later bars stay in the command part: a|b|c splits into a and b|c. Keys without the prefix give
// an empty result.
TEST(ShellAcl, SplitsCommandKeys) {
    EXPECT_EQ(split_command_key("plugin:window|inner_size"), (std::pair<std::string, std::string>{"window", "inner_size"}));
    EXPECT_EQ(split_command_key("plugin:a|b|c"), (std::pair<std::string, std::string>{"a", "b|c"}));
    EXPECT_FALSE(split_command_key("embed_all"));
    EXPECT_FALSE(split_command_key("Plugin:window|title"));
    EXPECT_EQ(not_allowed_message("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(plugin_not_found_message("shell"), "plugin shell not found");
}

// Resolving a capability against the embedded manifests throws for a permission that no manifest
// defines, with or without the core: prefix, and for a window pattern with an unclosed bracket.
TEST(ShellAcl, UnknownPermissionFailsTheBuild) {
    ManifestMap m = parse_manifests(data::embedded_file("manifests"));
    EXPECT_THROW(resolve_capability(m, R"({"windows":["main"],"permissions":["window:allow-fly"]})"), support::Error);
    EXPECT_THROW(resolve_capability(m, R"({"windows":["main"],"permissions":["core:window:allow-fly"]})"), support::Error);
    EXPECT_THROW(resolve_capability(m, R"({"windows":["[main"],"permissions":["core:default"]})"), support::Error);
}

// A pattern must cover the whole label. A star matches any run, including an empty one; a question
// mark matches one character; brackets match a set or range, and ! negates it; a backslash makes
// the next character literal. a*b*c fails on axxbyd because c must be the last character.
TEST(ShellGlob, MatchesWholeLabelsCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},   {"main", "Main", false},  {"main", "main ", false}, {"main", "", false},
        {"m*", "main", true},     {"*n", "main", true},     {"m?in", "main", true},   {"m[a-c]in", "main", true},
        {"m[!a]in", "main", false}, {"*", "", true},        {"a*b*c", "axxbyc", true}, {"a*b*c", "axxbyd", false},
        {"\\*", "*", true},       {"\\*", "a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Glob::compile(c.pattern).matches(c.label), c.match) << c.pattern << " / " << c.label;
}
