#pragma once
// The permission check on the shell's own commands ("plugin:{module}|{command}") from the page.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/pure/parsers.hpp"
#include "support/json/json.hpp"

namespace shell {

// Where a call comes from: the application's own pages (local) or another address.
struct Origin {
    bool local = false;
    std::string url;
};

struct Grant {
    bool local = true;               // local origin only; else `remote_pattern` must match the page
    std::string remote_pattern;
    std::vector<Glob> windows;       // matched against the calling window's label
    std::vector<Glob> webviews;      // matched against the calling web view's label
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<support::json::Value> allow, deny;
};

struct GrantSet {
    std::map<std::string, std::vector<Grant>> allowed;  // command key -> grants, byte order
    std::map<std::string, std::vector<Grant>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    bool app_manifest = false;  // false: application commands are never checked
};

// One module's or plug-in's permission catalogue: its default set and every permission it knows.
struct Manifest {
    std::string description;
    std::vector<std::string> default_set;  // "allow-x" of this manifest, or qualified "m:set"
    std::vector<std::string> permissions;
};
using ManifestMap = std::vector<std::pair<std::string, Manifest>>;  // in insertion order

// Reads the catalogues (JSON object: name -> {description?, default, permissions?}).
ManifestMap parse_manifests(std::string_view json_text);

// Expands a capability (identifier, local, windows, permissions) against the catalogues into
// the grant set: one grant per permission naming a command, in the capability's order.
// Throws support::Error on an unknown permission or a bad window pattern.
GrantSet resolve_capability(const ManifestMap& manifests, std::string_view capability_json);

// "plugin:window|inner_size" -> {"window", "inner_size"}; nothing for any other name.
std::optional<std::pair<std::string, std::string>> split_command_key(std::string_view name);

std::string not_allowed_message(std::string_view key);        // "Command {} not allowed by ACL"
std::string plugin_not_found_message(std::string_view module);  // "plugin {} not found"

class Authority {
public:
    Authority(ManifestMap manifests, GrantSet grants) : manifests_(std::move(manifests)), grants_(std::move(grants)) {}
    // The grants that let `key` run for this window, web view and origin, in list order;
    // nothing when the key is denied, unknown, or no grant matches.
    std::optional<std::vector<Grant>> resolve_access(std::string_view key, std::string_view window,
                                                     std::string_view webview, const Origin& origin) const;
    const GrantSet& grants() const { return grants_; }
    const ManifestMap& manifests() const { return manifests_; }

private:
    mutable std::mutex mutex_;
    ManifestMap manifests_;
    GrantSet grants_;
};

}  // namespace shell
