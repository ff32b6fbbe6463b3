#pragma once
// minisign public keys and signatures (Ed25519): the form update artefacts are signed in.
// Both signature forms are verified: the legacy one over the file itself ("Ed") and the
// prehashed one over the file's BLAKE2b-512 digest ("ED"); the global signature over the
// trusted comment is verified as well. Every failure throws support::Error.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The two-line text of a public key file ("untrusted comment: …" and the key line).
PublicKey parse_public_key(std::string_view text);
// The same text, base64-encoded (the updater's "pubkey" setting).
PublicKey parse_public_key_base64(std::string_view base64);
// The four-line text of a .minisig file.
Signature parse_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// Verifies the global signature over the trusted comment (needs no file): the key ids must
// match and the comment be the one that `key` signed.
void verify_trusted_comment(const Signature& sig, const PublicKey& key);

// Verifies the file at `path` against `sig` made by `key`: the key ids must match, the
// signature must verify over the file's bytes (or their digest), and the global signature
// over the trusted comment. A file bigger than `max_legacy_size` is refused in the legacy
// form, which needs the whole file in memory.
void verify_file(const std::string& path, const Signature& sig, const PublicKey& key,
                 std::uint64_t max_legacy_size = 1ull << 30);

}  // namespace shell::minisign
