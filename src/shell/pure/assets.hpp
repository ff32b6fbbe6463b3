#pragma once
// The embedded web interface: every file Brotli-compressed, keyed by its exact path.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedAsset {
    std::string_view path;      // "/index.html", "/assets/index-abc.js"
    const unsigned char* data;  // compressed bytes, constant data of the program
    std::size_t size;
};

// The set the start-up moves into the context: assets sorted by path, the global
// content-security hashes ('sha256-…'), and the hashes of single pages (none).
struct EmbeddedAssetSet {
    std::vector<EmbeddedAsset> assets;
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
};

// Generated at build time from the built interface (or the placeholder page).
EmbeddedAssetSet embedded_asset_set();

// The context's asset provider; reached only through these four operations.
class AssetProvider {
public:
    explicit AssetProvider(EmbeddedAssetSet set) : set_(std::move(set)) {}
    void setup() {}
    // The decompressed bytes of the asset at exactly `path`; nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view path) const;
    // Each path with its stored (compressed) bytes.
    const std::vector<EmbeddedAsset>& iter() const { return set_.assets; }
    // Global hashes followed by the page's own.
    std::vector<std::string> csp_hashes(std::string_view page) const;

private:
    EmbeddedAssetSet set_;
};

// Decompresses a whole Brotli stream; nothing when it is not one (or is larger than `limit`).
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t limit = 256u << 20);

// The Content-Type served for a path, by its extension.
std::string mime_type(std::string_view path);

}  // namespace shell
