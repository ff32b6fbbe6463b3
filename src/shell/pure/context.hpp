#pragma once
// The application context: the one value the shell is started with. Built once, on the
// context thread, from the constants in config/ and the embedded asset set.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/pure/acl.hpp"
#include "shell/pure/assets.hpp"
#include "shell/pure/icon.hpp"
#include "shell/pure/parsers.hpp"
#include "support/json/json.hpp"

namespace shell {

struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;  // page of the app's own assets, e.g. "index.html"
    bool drag_drop = true;
    bool center = false;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title;
    bool fullscreen = false, focus = true, transparent = false, maximized = false, visible = true;
    bool decorations = true, always_on_bottom = false, always_on_top = false, skip_taskbar = false;
    bool zoom_hotkeys = false, javascript_disabled = false, incognito = false;
};

struct SecurityConfig {
    std::optional<std::string> csp, dev_csp;
    bool freeze_prototype = false;
    bool disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::string pattern = "direct";
};

struct BuildConfig {
    Url dev_url;
    std::string frontend_dist;
};

struct BundleConfig {
    bool active = false;
    std::vector<std::string> icons;
};

struct Config {
    std::string product_name, version, identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    bool tray_icon = false;
    BuildConfig build;
    BundleConfig bundle;
    std::unordered_map<std::string, support::json::Value> plugins;  // "updater" only
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors, description, package_name;
};

struct AppContext {
    Config config;
    PackageInfo package;
    std::optional<Icon> app_icon;  // absent
    Icon default_window_icon;
    std::unique_ptr<Authority> authority;
    std::unique_ptr<AssetProvider> assets;
    // No plug-in global scripts.
};

// The constant texts the context is built from (the embedded config/ files by default).
struct ContextSources {
    std::string_view identity, window, security, build, bundle, updater, capability, manifests;
    std::optional<std::string> version_text;  // replaces identity's "version" when set
    std::optional<std::string> updater_text;  // replaces the updater's entry when set
};
ContextSources embedded_sources();

// Builds the context; throws support::Error when a constant does not parse (version text,
// development address, window pattern, permission). Used by run::inner and by tests.
AppContext build_context(EmbeddedAssetSet assets, const ContextSources& sources);

}  // namespace shell

namespace run {

// The context builder: build_context over the embedded sources.
shell::AppContext inner(shell::EmbeddedAssetSet assets);

}  // namespace run
