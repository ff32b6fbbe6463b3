/*
 * Parses minisign public keys and .minisig signatures into fixed-size byte arrays and verifies
 * them with OpenSSL's Ed25519. Parsing splits text into lines, base64-decodes each payload, checks
 * its exact length and slices it as a two-byte algorithm tag, an eight-byte key id and the key or
 * signature. Both verifiers compare key ids first; verify_file then checks the file signature,
 * over raw bytes or their BLAKE2b-512 digest as the tag chooses, and only after it the global
 * signature over the trusted comment.
 */
#include "shell/pure/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"

namespace shell::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text's lines, without their "\n" or "\r\n"; a last line without an end counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // A trailing "\n" ends the loop without adding an empty line, so a two-line key file ending in
    // a newline still counts as two lines; a blank line in the middle does count.
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The exact length check is what lets callers slice at fixed offsets without running past the
// decoded bytes.
std::string decode(std::string_view b64, size_t size, const char* what) {
    std::optional<std::string> bytes = support::base64_decode(b64);
    if (!bytes || bytes->size() != size) throw support::Error(std::string("malformed ") + what);
    return *bytes;
}

template <size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Ed25519 takes no separate digest, hence the null digest arguments. A key or context that cannot
// be made throws, while a refused init or a bad signature returns false.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) throw support::Error("Ed25519 is not available");
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Calls `chunk` with the file's bytes in order.
template <typename F>
void read_chunks(int fd, F&& chunk) {
    // Reads 64 KiB at a time and retries on EINTR; a zero-byte read is end of file.
    std::vector<std::uint8_t> buf(1 << 16);
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            support::throw_errno("Cannot read the download: ");
        }
        if (n == 0) return;
        chunk(buf.data(), static_cast<size_t>(n));
    }
}

}  // namespace

PublicKey parse_public_key(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
        throw support::Error("malformed public key: expected a comment line and a key line");
    // 42 bytes: the "Ed" tag, the key id at 2..9 and the 32-byte key at 10..41.
    std::string bytes = decode(lines[1], 42, "public key");
    if (bytes.compare(0, 2, "Ed") != 0) throw support::Error("unsupported public key algorithm");
    PublicKey key;
    copy_to(key.key_id, std::string_view(bytes).substr(2, 8));
    copy_to(key.key, std::string_view(bytes).substr(10, 32));
    return key;
}

PublicKey parse_public_key_base64(std::string_view base64) {
    std::optional<std::string> text = support::base64_decode(base64);
    if (!text) throw support::Error("malformed public key: not base64");
    return parse_public_key(*text);
}

Signature parse_signature(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        throw support::Error("malformed signature: expected four lines with the untrusted and the trusted comment");
    // 74 bytes: the tag, the key id at 2..9 and the 64-byte signature at 10..73; "ED" marks the
    // prehashed form, "Ed" the legacy one.
    std::string bytes = decode(lines[1], 74, "signature");
    Signature sig;
    if (bytes.compare(0, 2, "ED") == 0) sig.prehashed = true;
    else if (bytes.compare(0, 2, "Ed") == 0) sig.prehashed = false;
    else throw support::Error("unsupported signature algorithm");
    copy_to(sig.key_id, std::string_view(bytes).substr(2, 8));
    copy_to(sig.signature, std::string_view(bytes).substr(10, 64));
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_to(sig.global_signature, decode(lines[3], 64, "global signature"));
    return sig;
}

std::string key_id_text(const KeyId& id) {
    // minisign prints the eight bytes as one little-endian number.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Walks the bytes from last to first, so id bytes 01 02 03 04 05 06 07 08 print as
    // 0807060504030201.
    for (size_t i = id.size(); i-- > 0;) {
        out += hex[id[i] >> 4];
        out += hex[id[i] & 15];
    }
    return out;
}

namespace {

// Run before any signature work, so a wrong key reports both ids instead of a bare verification
// failure.
void require_key(const Signature& sig, const PublicKey& key) {
    if (sig.key_id != key.key_id)
        throw support::Error("The update is signed with another key (key ID " + key_id_text(sig.key_id) + ", expected " +
                             key_id_text(key.key_id) + ")");
}

}  // namespace

void verify_trusted_comment(const Signature& sig, const PublicKey& key) {
    require_key(sig, key);
    // The signed message is the 64 signature bytes followed by the trusted comment's bytes.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!ed25519_verify(key, sig.global_signature.data(), global.data(), global.size()))
        throw support::Error("The update's signature does not verify: its trusted comment was altered");
}

void verify_file(const std::string& path, const Signature& sig, const PublicKey& key, std::uint64_t max_legacy_size) {
    require_key(sig, key);
    const support::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) support::throw_errno("Cannot read the download: ");
    bool ok = false;
    // The prehashed form streams the file through BLAKE2b-512, so memory stays at one buffer
    // whatever the file's size.
    if (sig.prehashed) {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
        if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1) throw support::Error("BLAKE2b is not available");
        read_chunks(fd.get(), [&](const std::uint8_t* p, size_t n) { EVP_DigestUpdate(md.get(), p, n); });
        std::uint8_t digest[64];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 64) throw support::Error("BLAKE2b failed");
        ok = ed25519_verify(key, sig.signature.data(), digest, sizeof digest);
    } else {
        // The legacy form signs the raw bytes, so the whole file is held; fstat checks its size
        // before any read, so an oversized file is refused unread.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) support::throw_errno("Cannot read the download: ");
        if (static_cast<std::uint64_t>(st.st_size) > max_legacy_size)
            throw support::Error("The update's signature is in the legacy form, which is refused for a file this large");
        std::vector<std::uint8_t> data;
        data.reserve(static_cast<size_t>(st.st_size));
        read_chunks(fd.get(), [&](const std::uint8_t* p, size_t n) { data.insert(data.end(), p, p + n); });
        ok = ed25519_verify(key, sig.signature.data(), data.data(), data.size());
    }
    if (!ok) throw support::Error("The update's signature does not verify: the download is not the signed file");
    // The comment is checked only after the file, so a file mismatch is the error reported first.
    verify_trusted_comment(sig, key);
}

}  // namespace shell::minisign
