// OpenSSL's TLS client for the line transport, a module of its own
// (pollnap-tls.so) loaded at the first TLS handshake; see tls.h.
//
// TLS 1.2 or later, with the peer's chain verified against the system's
// trust store (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR
// can replace) and its name or address verified against its certificate.
// There is no way to turn either off.
#include "mailwatch/tls.h"

#include "mailwatch/line.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

static struct {
    SSL_CTX *context = nullptr;   // client settings and trust store, kept for the run
} tls;

// A session is OpenSSL's connection itself.
static SSL *sslOf(TlsSession *session)
{
    return reinterpret_cast<SSL *>(session);
}

// The client's settings, the same for every connection: TLS 1.2 or later, the
// peer's chain verified against the system's trust store, no renegotiation.
// The line transport calls this once, before the first connection.
static int makeContext()
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) return 0;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        return 0;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    tls.context = context;
    return 1;
}

// The peer must prove to be name, or address: a name also goes out as SNI,
// which is never sent for an address.
static int expectPeer(SSL *ssl, const char *name, int isAddress)
{
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (isAddress) return X509_VERIFY_PARAM_set1_ip_asc(param, name) == 1;
    return SSL_set_tlsext_host_name(ssl, name) == 1 && X509_VERIFY_PARAM_set1_host(param, name, 0) == 1;
}

static TlsSession *openSession(int fd, const char *name, int isAddress)
{
    if (!tls.context) return nullptr;
    SSL *ssl = SSL_new(tls.context);
    if (!ssl) return nullptr;
    if (!SSL_set_fd(ssl, fd) || !expectPeer(ssl, name, isAddress)) {
        SSL_free(ssl);
        ERR_clear_error();
        return nullptr;
    }
    return reinterpret_cast<TlsSession *>(ssl);
}

// What a call that gave result <= 0 waits for, if anything.
static int stepOf(SSL *ssl, int result)
{
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ: return TLS_WANT_READ;
    case SSL_ERROR_WANT_WRITE: return TLS_WANT_WRITE;
    default: return TLS_FAILED;
    }
}

static int startHandshake(TlsSession *session)
{
    SSL *ssl = sslOf(session);
    ERR_clear_error();
    int result = SSL_connect(ssl);
    return result == 1 ? 1 : stepOf(ssl, result);
}

// Why a handshake failed, from the verification's result. The cases are:
//   a certificate out of its validity period          expired
//   the certificate is for another name or address    name
//   any other verification error                      untrusted chain
//   verification passed (or never came)                handshake
static int failureOf(TlsSession *session)
{
    switch (SSL_get_verify_result(sslOf(session))) {
    case X509_V_OK: return LINE_TLS_HANDSHAKE;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return LINE_TLS_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return LINE_TLS_NAME;
    default: return LINE_TLS_UNTRUSTED;
    }
}

static int writeSome(TlsSession *session, const char *text, int n)
{
    SSL *ssl = sslOf(session);
    ERR_clear_error();
    int sent = SSL_write(ssl, text, n);
    return sent > 0 ? sent : stepOf(ssl, sent);
}

static int peekSome(TlsSession *session, char *chunk, int size)
{
    SSL *ssl = sslOf(session);
    ERR_clear_error();
    int got = SSL_peek(ssl, chunk, size);
    return got > 0 ? got : stepOf(ssl, got);
}

static int readSome(TlsSession *session, char *chunk, int count)
{
    SSL *ssl = sslOf(session);
    ERR_clear_error();
    int got = SSL_read(ssl, chunk, count);
    return got > 0 ? got : stepOf(ssl, got);
}

static int hasPending(TlsSession *session)
{
    return SSL_has_pending(sslOf(session));
}

// A close_notify is offered once, without waiting for the peer's; a failed
// handshake ends without one.
static void closeSession(TlsSession *session)
{
    SSL *ssl = sslOf(session);
    if (SSL_is_init_finished(ssl)) {
        ERR_clear_error();
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

/* Keyed digests */

// The key is made at the first digest and lives as long as the process.
static const unsigned char *digestKey()
{
    static unsigned char key[TLS_DIGEST_SIZE];
    static const bool made = RAND_bytes(key, sizeof key) == 1;
    return made ? key : nullptr;
}

// Each part goes with its length, so that no two lists of parts run
// together into the same bytes.
static int addPart(EVP_MAC_CTX *mac, const void *bytes, unsigned long size)
{
    unsigned long long length = size;
    return EVP_MAC_update(mac, (const unsigned char *)&length, sizeof length) &&
           EVP_MAC_update(mac, (const unsigned char *)bytes, size);
}

static int keyedDigest(const void *const *parts, const unsigned long *sizes, int count,
                       unsigned char digest[TLS_DIGEST_SIZE])
{
    const unsigned char *key = digestKey();
    EVP_MAC *hmac = key ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr;
    EVP_MAC_CTX *mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    char sha256[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", sha256, 0), OSSL_PARAM_construct_end()};
    int made = mac && EVP_MAC_init(mac, key, TLS_DIGEST_SIZE, params);
    for (int i = 0; made && i < count; i++) made = addPart(mac, parts[i], sizes[i]);
    size_t length = 0;
    made = made && EVP_MAC_final(mac, digest, &length, TLS_DIGEST_SIZE) && length == TLS_DIGEST_SIZE;
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    return made;
}

static const TlsEntries entries = {makeContext, openSession, startHandshake, failureOf, writeSome, peekSome,
                                   readSome, hasPending, closeSession, keyedDigest, OPENSSL_thread_stop};

// The module's one entry (TLS_ENTRY_NAME), found by name by the line transport.
// OpenSSL is told not to clean up at the process's exit: an exit that comes
// while the worker is still inside a handshake (the display gone, a signal)
// would otherwise free what the worker is using. The worker frees its own
// part as it ends (threadEnd); the rest lives as long as the process.
extern "C" __attribute__((visibility("default"))) const TlsEntries *pollnapTlsEntries()
{
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) return nullptr;
    return &entries;
}
