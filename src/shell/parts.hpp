#pragma once
// What the shell's GTK files share among themselves; nothing outside src/shell/ uses it.
#include <webkit2/webkit2.h>

namespace shell {

class App;

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

// The running shell, for the signal handlers; set by App::run before any can fire.
extern App* g_app;

// The application's own pages: the origin alone, or followed by a path.
bool is_app_uri(const char* uri);

// A content manager whose "invoke" message handler answers the page (bridge.cpp), with
// bridge.js injected at document start into the application's own pages.
WebKitUserContentManager* new_bridge_content_manager();

// Connects the view's drag signals that give the page the dropped files' paths (drops.cpp).
void connect_drops(WebKitWebView* view);

}  // namespace shell
