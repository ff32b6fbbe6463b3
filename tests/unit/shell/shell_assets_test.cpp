/*
 * Tests the asset provider on the embedded set and on a hand-built set of Brotli-compressed
 * entries. Lookups need the exact absolute path, each body is decompressed on get, and truncated
 * data yields an empty result. The tests also check that page CSP hashes are added after the
 * global ones and how file extensions map to MIME types.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "shell/pure/assets.hpp"

using namespace shell;

namespace {

// Compresses at quality 5 with the default window. The buffer is the encoder's worst-case bound
// plus slack; size is updated in place to the bytes written, so the resize trims the output to the
// compressed data.
std::string compress(const std::string& s) {
    size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()),
                          &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

}  // namespace

// Lookups are exact string matches: the root, a missing leading slash, a trailing slash, different
// case, a query string and a parent segment all miss.
TEST(ShellAssets, EmbeddedSetServesTheInterface) {
    AssetProvider p(embedded_asset_set());
    auto index = p.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<title>Redavide Vevav</title>"), std::string::npos);
    for (const char* miss : {"/", "index.html", "/index.html/", "/INDEX.HTML", "/index.html?x=1", "/../index.html", ""})
        EXPECT_FALSE(p.get(miss)) << miss;
    // Every listed asset decompresses; paths are exact and absolute.
    for (const EmbeddedAsset& a : p.iter()) {
        EXPECT_EQ(a.path.substr(0, 1), "/");
        EXPECT_TRUE(p.get(a.path)) << a.path;
    }
    std::vector<std::string> hashes = p.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    // 53 characters is 'sha256- (8) plus 44 base64 characters for a 32-byte digest plus the
    // closing quote.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_EQ(hashes[0].substr(0, 8), "'sha256-");
    EXPECT_EQ(hashes[0].back(), '\'');
}

TEST(ShellAssets, LookUpIsExactAndCorruptBytesGiveNothing) {
    // Kept static because the set's entries hold raw pointers and sizes into these strings, so the
    // bytes must outlive the provider. Cutting the page stream in half leaves data that the
    // decoder rejects.
    static const std::string page = compress("<html>hi</html>");
    static const std::string script = compress("console.log(1)");
    static const std::string broken = page.substr(0, page.size() / 2);
    EmbeddedAssetSet set;
    set.assets = {{"/assets/a.js", reinterpret_cast<const unsigned char*>(script.data()), script.size()},
                  {"/broken.html", reinterpret_cast<const unsigned char*>(broken.data()), broken.size()},
                  {"/index.html", reinterpret_cast<const unsigned char*>(page.data()), page.size()}};
    set.global_hashes = {"'sha256-x'"};
    set.page_hashes["/index.html"] = {"'sha256-y'"};
    AssetProvider p(std::move(set));
    EXPECT_EQ(p.get("/index.html"), "<html>hi</html>");
    EXPECT_EQ(p.get("/assets/a.js"), "console.log(1)");
    EXPECT_FALSE(p.get("/broken.html"));
    EXPECT_FALSE(p.get("/assets/a.j"));
    // The page hashes follow the global hash; a page with no entry gets only the global list.
    EXPECT_EQ(p.csp_hashes("/index.html"), (std::vector<std::string>{"'sha256-x'", "'sha256-y'"}));
    EXPECT_EQ(p.csp_hashes("/other.html"), (std::vector<std::string>{"'sha256-x'"}));
    EXPECT_EQ(p.iter().size(), 3u);
}

TEST(ShellAssets, MimeTypes) {
    // The type comes from the file's extension, compared without case, so .SVG maps like .svg. A
    // dot in a directory name, with no extension in the file part, falls back to octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},         {"/assets/index-abc.js", "text/javascript"},
        {"/assets/style-x.css", "text/css"},  {"/assets/icon-Q8.png", "image/png"},
        {"/a.SVG", "image/svg+xml"},          {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}
