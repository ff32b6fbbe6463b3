/*
 * Serves the embedded interface files. get binary-searches the path-sorted asset list for an exact
 * path and decompresses the match through brotli_decompress. csp_hashes joins global and per-page
 * hashes, and mime_type maps a path's extension to a content type.
 */
#include "shell/pure/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t limit) {
    // The deleter destroys the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!st) return std::nullopt;
    std::string out;
    size_t avail_in = size;
    const uint8_t* next_in = data;
    // Output is decoded into a 64 KiB stack buffer and appended to out one chunk at a time.
    uint8_t buf[65536];
    for (;;) {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
        // The limit is checked after each chunk, so at most one chunk beyond it is held before the
        // result is refused.
        if (out.size() > limit) return std::nullopt;
        // Success with input left over means trailing bytes after the stream, and that is refused
        // too.
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional<std::string>(std::move(out)) : std::nullopt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or the input ended mid-stream
    }
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
    // lower_bound needs assets sorted ascending by path. Otherwise a present path can be missed.
    auto it = std::lower_bound(set_.assets.begin(), set_.assets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == set_.assets.end() || it->path != path) return std::nullopt;
    // The default 256 MiB limit applies here.
    return brotli_decompress(it->data, it->size);
}

std::vector<std::string> AssetProvider::csp_hashes(std::string_view page) const {
    // Global hashes come first and the page's own are appended. An unknown page yields only the
    // global ones.
    std::vector<std::string> out = set_.global_hashes;
    auto it = set_.page_hashes.find(std::string(page));
    if (it != set_.page_hashes.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::string mime_type(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"},      {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"},   {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},         {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"},  {".woff2", "font/woff2"},
        {".woff", "font/woff"},        {".ttf", "font/ttf"},            {".txt", "text/plain"},
        {".wasm", "application/wasm"}, {".map", "application/json"},
    };
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // The dot must come after the last slash, so "/dir.v2/file" has no extension. The lowercase
    // comparison maps ".PNG" to "image/png".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, t] : types)
            if (e == ext) return std::string(t);
    }
    // Paths with no extension or an unlisted one fall back to a generic binary type.
    return "application/octet-stream";
}

}  // namespace shell
