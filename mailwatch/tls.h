// The TLS part of the line transport: OpenSSL's client, in a module of its
// own (pollnap-tls.so, tls.cpp) that the line transport loads at the first
// TLS handshake, so that a start, and a run that never connects, loads
// neither libssl nor libcrypto. The module never waits: each call does what
// it can without blocking and says which way the socket must become ready
// before the call is tried again. Every wait, deadline and abort stays the
// line transport's (line.cpp).
#pragma once

struct TlsSession;   // one TLS connection on one socket

// What a call gives when it did not finish: > 0 is its result.
enum TlsStep {
    TLS_FAILED = 0,        // the connection is of no use any more
    TLS_WANT_READ = -1,    // try again once the socket is readable
    TLS_WANT_WRITE = -2,   // try again once the socket is writable
};

#define TLS_DIGEST_SIZE 32   // bytes of a keyedDigest

// The module's calls, found through its one entry, pollnapTlsEntries.
struct TlsEntries {
    // The client's settings and the system's trust store, made once for the
    // run: 1, or 0 when they could not be made.
    int (*setUp)();
    // A connection on the socket fd that must prove to be name (a host name,
    // also sent as SNI) or address (an IP address in text form); null when it
    // could not be made.
    TlsSession *(*open)(int fd, const char *name, int isAddress);
    int (*handshake)(TlsSession *session);                      // 1, or a TlsStep
    int (*handshakeFailure)(TlsSession *session);               // a LINE_TLS_* failure
    int (*write)(TlsSession *session, const char *text, int n);   // bytes taken, or a TlsStep
    int (*peek)(TlsSession *session, char *chunk, int size);      // bytes shown, or a TlsStep
    int (*read)(TlsSession *session, char *chunk, int count);     // bytes taken, or a TlsStep
    int (*hasPending)(TlsSession *session);   // 1 when bytes TLS has read wait in its buffer
    void (*close)(TlsSession *session);       // close_notify after a handshake, then freed
    // HMAC-SHA-256 of the count parts, each preceded by its length, with a
    // random key made at the first call and kept for the run: digests compare
    // only within one run. 1, or 0 when no key or digest could be made.
    int (*keyedDigest)(const void *const *parts, const unsigned long *sizes, int count,
                       unsigned char digest[TLS_DIGEST_SIZE]);
    // Frees what OpenSSL keeps for the calling thread (its error queue,
    // among others), which a thread that ends must do itself: the process
    // may end before a detached thread's own clean-up has run.
    void (*threadEnd)();
};

// The module's entry, found by name by the line transport.
typedef const TlsEntries *(*TlsEntryPoint)();
#define TLS_ENTRY_NAME "pollnapTlsEntries"
