#pragma once
// OpenSSL's functions that the back end calls, loaded by the first caller rather than at
// start: few runs hash, draw secrets or add trust, and the two libraries cost every start.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>

namespace support::openssl {

struct Functions {
    int (*rand_bytes)(unsigned char*, int);
    unsigned char* (*sha256)(const unsigned char*, size_t, unsigned char*);
    X509_STORE* (*ctx_get_cert_store)(const SSL_CTX*);
    X509* (*pem_read_x509)(FILE*, X509**, pem_password_cb*, void*);
    int (*store_add_cert)(X509_STORE*, X509*);
    void (*x509_free)(X509*);
    void (*err_clear_error)();
};

// Loads libssl (and with it libcrypto) once; throws support::Error when it cannot.
const Functions& functions();

}  // namespace support::openssl
