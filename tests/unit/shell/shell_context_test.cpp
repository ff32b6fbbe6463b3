/*
 * Checks the context built from the embedded sources: product identity and the parsed package
 * version, the single main window's settings, the security, build, bundle and plugin
 * configuration, and that malformed version or development address text makes building throw. Each
 * test builds a fresh context from an empty asset set. The built-in window icon's pixels are
 * checked as well.
 */
#include <gtest/gtest.h>

#include "shell/pure/context.hpp"
#include "shell/pure/icon.hpp"
#include "support/error.hpp"

using namespace shell;

TEST(ShellContext, IdentityAndPackage) {
    AppContext c = run::inner(EmbeddedAssetSet{});
    EXPECT_EQ(c.config.product_name, "Redavide Vevav");
    EXPECT_EQ(c.config.version, "1.6.0");
    EXPECT_EQ(c.config.identifier, "did.ezezuzaz.oruza");
    EXPECT_EQ(c.package.name, "Redavide Vevav");
    // The version text is parsed into numeric major, minor and patch fields and prints back as the
    // same text.
    EXPECT_EQ(c.package.version.to_string(), "1.6.0");
    EXPECT_EQ(c.package.version.major, 1u);
    EXPECT_EQ(c.package.version.minor, 6u);
    EXPECT_EQ(c.package.version.patch, 0u);
    EXPECT_EQ(c.package.authors, "Velquora");
    EXPECT_EQ(c.package.description, "Embed Velquora CSV metadata and markers into WAV files");
    EXPECT_EQ(c.package.package_name, "redavide-vevav");
    EXPECT_FALSE(c.app_icon);
}

TEST(ShellContext, OneMainWindow) {
    AppContext c = run::inner(EmbeddedAssetSet{});
    ASSERT_EQ(c.config.windows.size(), 1u);
    const WindowConfig& w = c.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Redavide Vevav");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1100);
    EXPECT_EQ(w.height, 750);
    EXPECT_EQ(w.min_width, 640);
    EXPECT_EQ(w.min_height, 480);
    EXPECT_FALSE(w.max_width);
    EXPECT_FALSE(w.max_height);
    // Every flag in the first group must be on and every flag in the second must be off.
    EXPECT_TRUE(w.center && w.resizable && w.drag_drop && w.create && w.visible && w.focus && w.decorations);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.zoom_hotkeys);
}

TEST(ShellContext, SecurityBuildBundlePlugins) {
    AppContext c = run::inner(EmbeddedAssetSet{});
    EXPECT_FALSE(c.config.security.csp);
    EXPECT_FALSE(c.config.security.dev_csp);
    EXPECT_FALSE(c.config.security.freeze_prototype);
    EXPECT_FALSE(c.config.security.asset_protocol_enabled);
    EXPECT_TRUE(c.config.security.asset_protocol_scope.empty());
    EXPECT_EQ(c.config.security.pattern, "direct");
    EXPECT_FALSE(c.config.tray_icon);
    EXPECT_EQ(c.config.build.dev_url.scheme, "http");
    EXPECT_EQ(c.config.build.dev_url.host, "localhost");
    EXPECT_EQ(c.config.build.dev_url.port, 5173);
    EXPECT_EQ(c.config.build.dev_url.path, "/");
    EXPECT_EQ(c.config.build.frontend_dist, "../dist");
    EXPECT_TRUE(c.config.bundle.active);
    EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                               "icons/icon.icns", "icons/icon.ico"}));
    ASSERT_EQ(c.config.plugins.size(), 1u);
    EXPECT_TRUE(c.config.plugins.count("updater"));
    EXPECT_FALSE(c.config.plugins.count("store"));
}

// Version text must have three dot-separated numbers without leading zeros, an optional
// pre-release part whose numeric identifiers have no leading zero, and an optional build part
// where leading zeros are allowed; any other shape throws. 1.6.0-0a passes because 0a is not
// purely numeric.
TEST(ShellContext, BadVersionTextFailsTheBuild) {
    for (const char* v : {"1.6", "01.6.0", "1.06.0", "1.6.0-", "1.6.0-01", "v1.6.0", "", "1.6.0.0", "1..0", "1.6.0+"}) {
        ContextSources s = embedded_sources();
        s.version_text = v;
        EXPECT_THROW(build_context(EmbeddedAssetSet{}, s), support::Error) << v;
    }
    for (const char* v : {"1.6.0", "0.0.0", "1.6.0-rc.1", "1.6.0-0a", "1.6.0+build.01", "10.20.30-alpha+001"}) {
        ContextSources s = embedded_sources();
        s.version_text = v;
        // Valid texts come back unchanged from to_string, build part included, as
        // 10.20.30-alpha+001 shows.
        EXPECT_EQ(build_context(EmbeddedAssetSet{}, s).package.version.to_string(), v);
    }
}

// Each URL is spliced into otherwise valid build JSON, so only the address can cause the throw. It
// needs a scheme, a host without spaces and a port that fits in 16 bits, so 99999 is refused.
TEST(ShellContext, BadDevelopmentAddressFailsTheBuild) {
    for (const char* url : {"localhost:5173", "http://", "http://local host/", "http://localhost:99999/", "://x"}) {
        std::string build = std::string(R"({"devUrl":")") + url + R"(","frontendDist":"../dist"})";
        ContextSources s = embedded_sources();
        s.build = build;
        EXPECT_THROW(build_context(EmbeddedAssetSet{}, s), support::Error) << url;
    }
}

// The default icon is a 32 by 32 RGBA image in which every pixel is fully opaque and grey, with
// equal red, green and blue; 772 of its 1024 pixels are pure black.
TEST(ShellIcon, GreyOpaqueWaveform) {
    Icon icon = default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    int black = 0;
    for (size_t i = 0; i < 32 * 32; ++i) {
        // Pixel i starts at byte i * 4, and alpha is the fourth byte.
        const uint8_t* p = icon.rgba + i * 4;
        EXPECT_EQ(p[3], 255);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
        if (p[0] == 0) ++black;
    }
    EXPECT_EQ(black, 772);
    EXPECT_EQ(default_window_icon().rgba, icon.rgba);  // the same constant bytes, never copied
}
