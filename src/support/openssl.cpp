/*
 * Resolves the OpenSSL entry points into one Functions table, built by the lambda on the first
 * call through load_once and returned by reference to every caller.
 */
#include "support/openssl.hpp"

#include "support/shared_library.hpp"

namespace support::openssl {

const Functions& functions() {
    return load_once<Functions>([] {
        SharedLibrary lib("libssl.so.3");  // its look-ups reach libcrypto, which it loads
        Functions f{};
        lib.get(f.rand_bytes, "RAND_bytes");
        lib.get(f.sha256, "SHA256");
        lib.get(f.ctx_get_cert_store, "SSL_CTX_get_cert_store");
        lib.get(f.pem_read_x509, "PEM_read_X509");
        lib.get(f.store_add_cert, "X509_STORE_add_cert");
        lib.get(f.x509_free, "X509_free");
        lib.get(f.err_clear_error, "ERR_clear_error");
        return f;
    });
}

}  // namespace support::openssl
