/*
 * Reads permission catalogues from JSON, expands one capability's permission list against them
 * into a table of command keys and grants, and checks calls against that table. parse_manifests
 * keeps the catalogues in the order they were read. resolve_capability looks up each qualified
 * permission with find_manifest, follows default sets recursively, and turns each "allow-"
 * permission into a "plugin:module|command" key holding a copy of one prototype grant.
 * Authority::resolve_access then holds the object's mutex while it filters that key's grants by
 * origin and by window or web view label.
 */
#include "shell/pure/acl.hpp"

#include <algorithm>
#include <functional>

#include "support/error.hpp"

namespace shell {

namespace json = support::json;

ManifestMap parse_manifests(std::string_view json_text) {
    json::Value doc = json::parse(json_text);
    ManifestMap out;
    for (auto& [name, v] : doc.items()) {
        Manifest m;
        if (v.contains("description")) m.description = v["description"].get<std::string>();
        m.default_set = v.at("default").get<std::vector<std::string>>();
        // When "permissions" is absent the default set is used, so such a manifest accepts only
        // the ids its default list names.
        m.permissions = v.contains("permissions") ? v["permissions"].get<std::vector<std::string>>() : m.default_set;
        out.emplace_back(name, std::move(m));
    }
    return out;
}

namespace {

// Linear scan in catalogue order, so with duplicate names the first entry wins.
const Manifest* find_manifest(const ManifestMap& map, std::string_view name) {
    for (const auto& [n, m] : map)
        if (n == name) return &m;
    return nullptr;
}

std::string module_of(std::string_view manifest) {
    // rfind with position 0 is a prefix test, so "core:window" gives "window" and any other name
    // passes through unchanged.
    return std::string(manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest);
}

}  // namespace

GrantSet resolve_capability(const ManifestMap& manifests, std::string_view capability_json) {
    json::Value cap = json::parse(capability_json);
    Grant proto;
    // Every grant this capability produces is a copy of this prototype. "local" defaults to true,
    // and "windows" is required.
    proto.local = cap.value("local", true);
    for (const auto& w : cap.at("windows")) proto.windows.push_back(Glob::compile(w.get<std::string>()));
    if (cap.contains("webviews"))
        for (const auto& w : cap["webviews"]) proto.webviews.push_back(Glob::compile(w.get<std::string>()));

    GrantSet set;
    // A qualified permission "manifest:id"; a set recurses into its members.
    std::function<void(std::string_view, int)> add = [&](std::string_view qualified, int depth) {
        // The split is at the last colon, so "core:window:allow-inner-size" gives manifest
        // "core:window" and id "allow-inner-size".
        auto colon = qualified.rfind(':');
        // The depth limit ends default sets that refer to each other in a loop, reporting them as
        // not found rather than recursing without end.
        if (colon == std::string_view::npos || depth > 8) throw support::Error("Permission " + std::string(qualified) + " not found");
        std::string_view mname = qualified.substr(0, colon), id = qualified.substr(colon + 1);
        const Manifest* m = find_manifest(manifests, mname);
        if (!m) throw support::Error("Permission " + std::string(qualified) + " not found");
        if (id == "default") {
            for (const auto& member : m->default_set) {
                // Members that are already qualified are followed as written. Bare members are
                // qualified with this manifest's name.
                if (member.find(':') != std::string::npos) add(member, depth + 1);
                else add(std::string(mname) + ":" + member, depth + 1);
            }
            return;
        }
        // An id must both start with "allow-" and appear in the manifest's permission list.
        // Anything else, including other prefixes, is reported as not found.
        if (id.rfind("allow-", 0) != 0 || std::find(m->permissions.begin(), m->permissions.end(), id) == m->permissions.end())
            throw support::Error("Permission " + std::string(qualified) + " not found");
        // "allow-inner-size" becomes "inner_size", giving the key "plugin:window|inner_size".
        // Naming the same permission twice appends a second identical grant.
        std::string command(id.substr(6));
        std::replace(command.begin(), command.end(), '-', '_');
        set.allowed["plugin:" + module_of(mname) + "|" + command].push_back(proto);
    };
    for (const auto& p : cap.at("permissions")) add(p.get<std::string>(), 0);
    return set;
}

std::optional<std::pair<std::string, std::string>> split_command_key(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return std::pair<std::string, std::string>(std::string(rest), std::string());
    return std::pair<std::string, std::string>(std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)));
}

std::string not_allowed_message(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string plugin_not_found_message(std::string_view module) { return "plugin " + std::string(module) + " not found"; }

std::optional<std::vector<Grant>> Authority::resolve_access(std::string_view key, std::string_view window,
                                                            std::string_view webview, const Origin& origin) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string k(key);
    // A denied key is refused even if it also has allowing grants.
    if (grants_.denied.count(k)) return std::nullopt;
    auto it = grants_.allowed.find(k);
    if (it == grants_.allowed.end()) return std::nullopt;
    std::vector<Grant> out;
    for (const Grant& g : it->second) {
        // Local grants accept only local origins. Remote grants accept only non-local origins
        // whose URL matches remote_pattern, which is compiled again on every call.
        bool origin_ok = g.local ? origin.local : (!origin.local && Glob::compile(g.remote_pattern).matches(origin.url));
        if (!origin_ok) continue;
        // A match on any web view pattern or any window pattern is enough. Grants are kept in list
        // order.
        bool label_ok = std::any_of(g.webviews.begin(), g.webviews.end(), [&](const Glob& p) { return p.matches(webview); }) ||
                        std::any_of(g.windows.begin(), g.windows.end(), [&](const Glob& p) { return p.matches(window); });
        if (label_ok) out.push_back(g);
    }
    // An empty result is reported as no access, the same as an unknown key.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace shell
