/*
 * Builds the application context from embedded JSON configuration texts. Each text is parsed
 * through parse_config, so syntax errors name their section, and fields are copied into Config
 * with defaults for absent keys. Some steps depend on earlier ones: the version (from identity or
 * an override) feeds the package's semantic version, and the manifests must be parsed before the
 * capability is resolved against them. Both then move into the Authority. run::inner joins
 * embedded_sources with build_context.
 */
#include "shell/pure/context.hpp"

#include "shell/pure/embedded.hpp"
#include "support/error.hpp"

namespace shell {

namespace json = support::json;

namespace {

// Turns any parse exception into support::Error, for example "invalid window configuration: …".
// Only parsing is wrapped, so a missing key or a wrong type later propagates the json error as it
// is.
json::Value parse_config(std::string_view text, const char* what) {
    try {
        return json::parse(text);
    } catch (const std::exception& e) {
        throw support::Error(std::string("invalid ") + what + " configuration: " + e.what());
    }
}

// An absent key and a null value both mean no limit. A non-numeric value throws from get.
std::optional<double> opt_number(const json::Value& v, const char* key) {
    if (!v.contains(key) || v[key].is_null()) return std::nullopt;
    return v[key].get<double>();
}

// Only "label" is required. Absent keys fall back to the defaults below, for example an 800 by 600
// window loading "index.html".
WindowConfig window_from(const json::Value& w) {
    WindowConfig c;
    c.label = w.at("label").get<std::string>();
    c.create = w.value("create", true);
    c.url = w.value("url", std::string("index.html"));
    c.drag_drop = w.value("dragDropEnabled", true);
    c.center = w.value("center", false);
    c.width = w.value("width", 800.0);
    c.height = w.value("height", 600.0);
    c.min_width = opt_number(w, "minWidth");
    c.min_height = opt_number(w, "minHeight");
    c.max_width = opt_number(w, "maxWidth");
    c.max_height = opt_number(w, "maxHeight");
    c.resizable = w.value("resizable", true);
    c.maximizable = w.value("maximizable", true);
    c.minimizable = w.value("minimizable", true);
    c.closable = w.value("closable", true);
    c.title = w.value("title", std::string());
    c.fullscreen = w.value("fullscreen", false);
    c.focus = w.value("focus", true);
    c.transparent = w.value("transparent", false);
    c.maximized = w.value("maximized", false);
    c.visible = w.value("visible", true);
    c.decorations = w.value("decorations", true);
    c.always_on_bottom = w.value("alwaysOnBottom", false);
    c.always_on_top = w.value("alwaysOnTop", false);
    c.skip_taskbar = w.value("skipTaskbar", false);
    c.zoom_hotkeys = w.value("zoomHotkeysEnabled", false);
    c.javascript_disabled = w.value("javascriptDisabled", false);
    c.incognito = w.value("incognito", false);
    return c;
}

}  // namespace

ContextSources embedded_sources() {
    ContextSources s;
    s.identity = data::embedded_file("identity");
    s.window = data::embedded_file("window");
    s.security = data::embedded_file("security");
    s.build = data::embedded_file("build");
    s.bundle = data::embedded_file("bundle");
    s.updater = data::embedded_file("updater");
    s.capability = data::embedded_file("capability");
    s.manifests = data::embedded_file("manifests");
    return s;
}

AppContext build_context(EmbeddedAssetSet assets, const ContextSources& src) {
    AppContext ctx;
    Config& cfg = ctx.config;

    // 1. Identity.
    json::Value identity = parse_config(src.identity, "identity");
    cfg.product_name = identity.at("productName").get<std::string>();
    // A supplied version_text takes precedence over the identity file's "version".
    cfg.version = src.version_text ? *src.version_text : identity.at("version").get<std::string>();
    cfg.identifier = identity.at("identifier").get<std::string>();

    // 2. The window list: the one window "main".
    cfg.windows.push_back(window_from(parse_config(src.window, "window")));

    // 3. Security; no tray icon, no other application switch.
    json::Value sec = parse_config(src.security, "security");
    // csp and devCsp are taken only when they are strings. Any other type leaves the field as it
    // was.
    if (sec.contains("csp") && sec["csp"].is_string()) cfg.security.csp = sec["csp"].get<std::string>();
    if (sec.contains("devCsp") && sec["devCsp"].is_string()) cfg.security.dev_csp = sec["devCsp"].get<std::string>();
    cfg.security.freeze_prototype = sec.value("freezePrototype", false);
    cfg.security.disable_asset_csp_modification = sec.value("dangerousDisableAssetCspModification", false);
    // Without an "assetProtocol" object the asset protocol fields keep their defaults.
    if (sec.contains("assetProtocol")) {
        cfg.security.asset_protocol_enabled = sec["assetProtocol"].value("enable", false);
        cfg.security.asset_protocol_scope = sec["assetProtocol"].value("scope", std::vector<std::string>{});
    }
    cfg.security.pattern = sec.value("pattern", std::string("direct"));

    // 4. Build and bundle; the development address is parsed here.
    json::Value build = parse_config(src.build, "build");
    // The development URL is parsed now, so a bad devUrl fails the whole context build.
    cfg.build.dev_url = parse_url(build.at("devUrl").get<std::string>());
    cfg.build.frontend_dist = build.at("frontendDist").get<std::string>();
    json::Value bundle = parse_config(src.bundle, "bundle");
    cfg.bundle.active = bundle.value("active", false);
    cfg.bundle.icons = bundle.value("icon", std::vector<std::string>{});

    // 5. Plug-in settings: the updater's entry alone.
    cfg.plugins.emplace("updater", parse_config(src.updater_text ? *src.updater_text : src.updater, "updater"));

    // 6. The asset provider owns the embedded set.
    ctx.assets = std::make_unique<AssetProvider>(std::move(assets));

    // 7. Package information; the version is parsed as a semantic version.
    const json::Value& pkg = identity.at("package");
    ctx.package.name = cfg.product_name;
    // The version string, possibly overridden, must parse as a semantic version.
    ctx.package.version = parse_semver(std::string(cfg.version));
    ctx.package.authors = pkg.at("authors").get<std::string>();
    ctx.package.description = pkg.at("description").get<std::string>();
    ctx.package.package_name = pkg.at("name").get<std::string>();

    // 8-10. Manifests, grants, authority.
    ManifestMap manifests = parse_manifests(src.manifests);
    // Manifests must be parsed first because the capability is resolved against them. An unknown
    // permission throws here and aborts the build.
    GrantSet grants = resolve_capability(manifests, src.capability);
    // The authority takes ownership of both the manifests and the resolved grants.
    ctx.authority = std::make_unique<Authority>(std::move(manifests), std::move(grants));

    // 11. Icons.
    ctx.default_window_icon = default_window_icon();
    return ctx;
}

}  // namespace shell

namespace run {

// Combines the embedded configuration texts with the asset set passed in.
shell::AppContext inner(shell::EmbeddedAssetSet assets) { return shell::build_context(std::move(assets), shell::embedded_sources()); }

}  // namespace run
