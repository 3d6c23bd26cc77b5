// Line transport over a TCP socket, clear or under TLS. Sends whole command
// lines and reads reply lines by looking at what is waiting and taking only
// the bytes up to the line's LF, so that nothing past it is ever taken from
// the stream and no input is carried from one call to the next.
//
// Every wait is bounded: the socket is non-blocking, and each connect, each
// handshake, each lineSend and each lineRecv gives up when its time-out has
// passed, however the peer sends. lineAbort lets the user-interface thread
// end a check under way at once.
//
// TLS is OpenSSL's, at version 1.2 or later, with the peer's chain verified
// against the system's trust store (OpenSSL's default paths, which
// SSL_CERT_FILE and SSL_CERT_DIR can replace) and its name or address
// verified against its certificate. There is no way to turn either off. It
// lives in the module pollnap-tls (tls.cpp), loaded at the first handshake,
// so that OpenSSL's libraries are not loaded before a check needs them.
#include "mailwatch/line.h"

#include "mailwatch/tls.h"
#include "platform/dos.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#define LINE_TEXT_MAX (LINE_SIZE - 3)   // bytes kept before CR, LF and NUL
#define LINE_CHUNK    2048                  // bytes looked at in one go while reading a line

static struct {
    std::atomic<unsigned> timeoutMs{60000};  // ms allowed to each connect, handshake, send and
                                             // line received; set by tests, read by the worker
    std::mutex lock;                         // guards active against a close racing an abort
    int active = -1;                         // the stream of the check under way, or -1;
                                             // written by the worker, shut down by lineAbort
    std::atomic<bool> aborted{false};        // set once by lineAbort (user-interface thread);
                                             // every wait of the worker then fails at once
    std::once_flag tlsOnce;                  // loads the TLS module once, at its first use
    HMODULE tlsModule = 0;                   // pollnap-tls, kept for the run; 0 when it failed
    const TlsEntries *tlsCalls = nullptr;    // its calls, or null when the module failed: no TLS at all
    std::once_flag setUpOnce;                // makes the TLS settings once, at the first handshake
    bool tlsReady = false;                   // they were made: handshakes may start
    int tlsStream = -1;                      // the stream that runs under TLS, or -1
    TlsSession *tls = nullptr;               // its TLS connection; both are the worker's only
} line;

// Why the last failed call on a thread failed; each thread runs its own checks.
static thread_local int lastFailure = LINE_OK;

// Records why a call fails and gives 0, the failure result, for returning.
static int fail(int why)
{
    lastFailure = why;
    return 0;
}

// The failure an errno of a failed connect, send or receive stands for.
static int failureOf(int error)
{
    switch (error) {
    case ECONNREFUSED: return LINE_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT: return LINE_UNREACHABLE;
    case ETIMEDOUT: return LINE_TIMEOUT;
    default: return LINE_CLOSED;
    }
}

// The states of reading one line; see advance() for the moves between them.
enum ReaderState {
    TEXT,       // inside the line; the last byte was not a CR
    AFTER_CR,   // the last byte received was a CR, not stored yet
    COMPLETE,   // a LF arrived directly after a CR
    FAILED      // error, end of stream, time-out or abort before the line was whole
};

static long long nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static long long deadlineFromNow()
{
    return nowMs() + line.timeoutMs.load();
}

// 1 while the operation may go on; else 0, with the reason recorded: an
// abort, or its deadline has passed.
static int inTime(long long deadline)
{
    if (line.aborted) return fail(LINE_ABORTED);
    if (nowMs() >= deadline) return fail(LINE_TIMEOUT);
    return 1;
}

// Waits until the stream is ready for events (or reports an error or a
// hang-up, which the next call on it will tell). 0 when the deadline passes
// or the stream was aborted first.
static int awaitReady(int stream, short events, long long deadline)
{
    for (;;) {
        if (!inTime(deadline)) return 0;
        long long left = deadline - nowMs();
        struct pollfd p = {stream, events, 0};
        int n = poll(&p, 1, left > INT_MAX ? INT_MAX : left < 1 ? 1 : (int)left);
        if (n > 0) return line.aborted ? fail(LINE_ABORTED) : 1;
        if (n < 0 && errno != EINTR) return fail(LINE_CLOSED);
    }
}

/* Streams */

// TCP keep-alive, so that a connection kept open for IMAP IDLE whose peer
// vanished (a suspend, a changed network) is found dead within about 90 s:
// the first probe after 60 s without traffic, then 3 probes 10 s apart.
static void keepAlive(int s)
{
    int on = 1, idle = 60, interval = 10, probes = 3;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// The socket is made non-blocking so that no call can wait past its deadline.
// It becomes the stream under way, the one lineAbort shuts down.
int lineOpen(int family)
{
    std::lock_guard<std::mutex> guard(line.lock);
    if (line.aborted) {
        lastFailure = LINE_ABORTED;
        return -1;
    }
    int s = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        lastFailure = LINE_UNREACHABLE;
        return -1;
    }
    keepAlive(s);
    line.active = s;
    lastFailure = LINE_OK;
    return s;
}

int lineConnect(int stream, const sockaddr *to, unsigned size)
{
    if (connect(stream, to, size) == 0) return 1;
    if (errno != EINPROGRESS && errno != EINTR) return fail(failureOf(errno));
    if (!awaitReady(stream, POLLOUT, deadlineFromNow())) return 0;
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (getsockopt(stream, SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0) return fail(LINE_CLOSED);
    return error == 0 ? 1 : fail(failureOf(error));
}

/* TLS */

// Loads the TLS module; a failure is told once, and every handshake then
// fails. The keyed digests need the module alone, so a check without TLS
// never reads the system's trust store.
static void loadTls()
{
    char reason[256] = "";
    if (DosLoadModule(reason, sizeof reason, "pollnap-tls", &line.tlsModule) != NO_ERROR) {
        diag("line: cannot load the TLS module: %s\n", reason);
        return;
    }
    PFN entry = nullptr;
    if (DosQueryProcAddr(line.tlsModule, 0, TLS_ENTRY_NAME, &entry) != NO_ERROR) {
        diag("line: the TLS module has no entry %s\n", TLS_ENTRY_NAME);
        DosFreeModule(line.tlsModule);
        line.tlsModule = 0;
        return;
    }
    line.tlsCalls = reinterpret_cast<TlsEntryPoint>(entry)();
    if (!line.tlsCalls) diag("line: the TLS module could not start OpenSSL\n");
}

// The client's settings and the trust store, made at the first handshake.
static void setUpTls()
{
    std::call_once(line.tlsOnce, loadTls);
    if (!line.tlsCalls) return;
    if (!line.tlsCalls->setUp()) {
        diag("line: the TLS settings or the system's trust store could not be set up\n");
        return;
    }
    line.tlsReady = true;
}

static TlsSession *tlsOf(int stream)
{
    return stream == line.tlsStream ? line.tls : nullptr;
}

// 1 when a TLS call that could not finish may be tried again once the stream
// is ready for it; else 0 with the reason recorded. step is what the call
// gave.
static int tlsMayRetry(int step, int stream, long long deadline)
{
    switch (step) {
    case TLS_WANT_READ: return awaitReady(stream, POLLIN, deadline);
    case TLS_WANT_WRITE: return awaitReady(stream, POLLOUT, deadline);
    default: return fail(line.aborted ? LINE_ABORTED : LINE_CLOSED);
    }
}

// Bytes the peer sent in clear before the handshake (behind a "+OK" to STLS)
// are never taken as anything: their arrival fails the handshake instead, as
// it would if they came later and reached the TLS layer.
static int clearTextWaiting(int stream)
{
    char byte;
    return recv(stream, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// OpenSSL writes with write(2), which MSG_NOSIGNAL cannot reach: a TLS
// stream whose peer has gone (or that an abort shut down) would raise
// SIGPIPE and end the program. Blocked on the thread that runs the checks,
// the signal stays pending there unseen and the write fails with EPIPE.
static void blockBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int lineStartTls(int stream, const char *name, int isAddress)
{
    long long deadline = deadlineFromNow();
    blockBrokenPipe();
    std::call_once(line.setUpOnce, setUpTls);
    const TlsEntries *calls = line.tlsCalls;
    if (!line.tlsReady || line.tls || clearTextWaiting(stream)) return fail(LINE_TLS_HANDSHAKE);
    // TLS reads and writes the socket itself: only a non-blocking one lets
    // every wait go through awaitReady and its deadline.
    int flags = fcntl(stream, F_GETFL);
    if (flags < 0 || fcntl(stream, F_SETFL, flags | O_NONBLOCK) != 0) return fail(LINE_CLOSED);
    TlsSession *tls = calls->open(stream, name, isAddress);
    if (!tls) return fail(LINE_TLS_HANDSHAKE);
    line.tls = tls;           // lineClose frees it from here on
    line.tlsStream = stream;
    for (;;) {
        if (!inTime(deadline)) return 0;
        int step = calls->handshake(tls);
        if (step > 0) return 1;
        if (step == TLS_FAILED) return fail(line.aborted ? LINE_ABORTED : calls->handshakeFailure(tls));
        if (!tlsMayRetry(step, stream, deadline)) return 0;
    }
}

int lineKeyedDigest(const void *const parts[], const unsigned long sizes[], int count,
                    unsigned char digest[LINE_DIGEST_SIZE])
{
    static_assert(LINE_DIGEST_SIZE == TLS_DIGEST_SIZE, "the module's digest is the transport's");
    std::call_once(line.tlsOnce, loadTls);
    return line.tlsCalls && line.tlsCalls->keyedDigest(parts, sizes, count, digest);
}

// Called by the thread that ran the handshakes and digests, which has seen
// the module loaded (or never asked for it).
void lineThreadEnd()
{
    if (line.tlsCalls) line.tlsCalls->threadEnd();
}

// A close_notify is offered once, without waiting for the peer's; a failed
// handshake ends without one.
static void endTls(int stream)
{
    TlsSession *tls = tlsOf(stream);
    if (!tls) return;
    line.tlsCalls->close(tls);
    line.tls = nullptr;
    line.tlsStream = -1;
}

// Forgotten as the stream under way before it is closed, so that an abort
// never shuts down a socket number that has been handed out again.
void lineClose(int stream)
{
    if (stream < 0) return;
    {
        std::lock_guard<std::mutex> guard(line.lock);
        if (line.active == stream) line.active = -1;
    }
    endTls(stream);
    close(stream);
}

/* Lines */

// Hands all of the text to TLS, which may need to read or write before it
// takes it.
static int sendTls(TlsSession *tls, int stream, const char *text, size_t n, long long deadline)
{
    for (;;) {
        if (!inTime(deadline)) return 0;
        int sent = line.tlsCalls->write(tls, text, (int)n);
        if (sent > 0) return 1;
        if (!tlsMayRetry(sent, stream, deadline)) return 0;
    }
}

// A send that would block waits for room; MSG_NOSIGNAL turns a broken
// connection into an error result instead of a signal that ends the program.
int lineSend(int stream, const char *text)
{
    const char *p = text;
    size_t n = strlen(text);
    long long deadline = deadlineFromNow();
    if (n == 0) return 1;
    if (TlsSession *tls = tlsOf(stream)) return sendTls(tls, stream, p, n, deadline);
    while (n > 0) {
        if (!inTime(deadline)) return 0;
        ssize_t sent = send(stream, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(failureOf(errno));
            if (!awaitReady(stream, POLLOUT, deadline)) return 0;
            continue;
        }
        p += sent;
        n -= (size_t)sent;
    }
    return 1;
}

// Shows what is waiting on the stream, up to size bytes, without taking it;
// waits until something is there. The count shown, or 0 on an error, at the
// end of the stream (the line can never complete), at the deadline and after
// an abort. The deadline and the abort are tested before every look, not
// only when nothing is waiting: a peer that sends without end, or a byte now
// and then, cannot hold the line open past its time-out.
static int peekWaiting(int stream, char *chunk, int size, long long deadline)
{
    TlsSession *tls = tlsOf(stream);
    for (;;) {
        if (!inTime(deadline)) return 0;
        if (tls) {
            int got = line.tlsCalls->peek(tls, chunk, size);
            if (got > 0) return got;
            if (!tlsMayRetry(got, stream, deadline)) return 0;
            continue;
        }
        ssize_t got = recv(stream, chunk, (size_t)size, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return (int)got;
        if (got == 0) return fail(LINE_CLOSED);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(failureOf(errno));
        if (!awaitReady(stream, POLLIN, deadline)) return 0;
    }
}

// Takes the first count bytes that peekWaiting showed; they are waiting, so
// one receive gets them all.
static int take(int stream, char *chunk, int count)
{
    if (TlsSession *tls = tlsOf(stream)) return line.tlsCalls->read(tls, chunk, count) == count ? 1 : fail(LINE_CLOSED);
    ssize_t got = recv(stream, chunk, (size_t)count, MSG_DONTWAIT);
    return got == count ? 1 : fail(LINE_CLOSED);
}

// Bytes beyond the first LINE_TEXT_MAX of a line are dropped, so a line of
// any length leaves its beginning (all that callers look at) in the buffer.
static void keep(char *buffer, int *length, char byte)
{
    if (*length < LINE_TEXT_MAX) buffer[(*length)++] = byte;
}

// A CR is held back until the next byte tells whether it ends the line, so
// that the CR LF always fits behind the kept text. The cases are:
//   text, CR          -> after CR (the CR waits)
//   text, other       -> text (the byte is kept)
//   after CR, LF      -> complete
//   after CR, CR      -> after CR (the earlier CR was an ordinary byte)
//   after CR, other   -> text (the earlier CR and the byte are kept)
static ReaderState advance(ReaderState state, char byte, char *buffer, int *length)
{
    if (state == AFTER_CR) {
        if (byte == '\n') return COMPLETE;
        keep(buffer, length, '\r');
    }
    if (byte == '\r') return AFTER_CR;
    keep(buffer, length, byte);
    return TEXT;
}

// Reads what is waiting a chunk at a time, but takes from the stream only the
// bytes up to the LF that ends the line.
char *lineRecv(int stream, char *buffer)
{
    return lineRecvBy(stream, buffer, deadlineFromNow());
}

char *lineRecvBy(int stream, char *buffer, long long deadline)
{
    ReaderState state = TEXT;
    int length = 0;
    while (state != COMPLETE && state != FAILED) {
        char chunk[LINE_CHUNK];
        int waiting = peekWaiting(stream, chunk, sizeof chunk, deadline);
        int used = 0;
        while (used < waiting && state != COMPLETE) state = advance(state, chunk[used++], buffer, &length);
        if (!waiting || !take(stream, chunk, used)) state = FAILED;
    }
    if (state == FAILED) {
        buffer[length] = '\0';   // no line, but never an unterminated buffer
        return nullptr;
    }
    buffer[length] = '\r';
    buffer[length + 1] = '\n';
    buffer[length + 2] = '\0';
    return buffer;
}

int lineFailure()
{
    return lastFailure;
}

/* Limits and stop */

void lineSetTimeout(unsigned ms)
{
    line.timeoutMs = ms;
}

unsigned lineTimeout()
{
    return line.timeoutMs;
}

// Shutting the socket down wakes a connect, send or receive that waits on it;
// the flag fails every later wait and refuses new streams, so a stop that
// comes between two steps of a check is not lost either.
void lineAbort()
{
    std::lock_guard<std::mutex> guard(line.lock);
    line.aborted = true;
    if (line.active >= 0) shutdown(line.active, SHUT_RDWR);
}

/* Bytes */

long long lineNow()
{
    return nowMs();
}

int lineGetByte(int stream, char *byte, long long deadline)
{
    return peekWaiting(stream, byte, 1, deadline) && take(stream, byte, 1);
}

int linePeek(int stream, char *chunk, int size, long long deadline)
{
    return peekWaiting(stream, chunk, size, deadline);
}

int lineTake(int stream, char *chunk, int count)
{
    return count <= 0 || take(stream, chunk, count);
}

// A limit beyond what poll takes is waited out in several polls; none at
// all is one poll that only the descriptors end. Bytes that TLS has taken
// off the socket already are waiting too, though poll cannot see them. The
// other descriptor is looked at first, so a stream that is never quiet
// cannot hide it.
int lineWaitEither(int stream, int other, long long ms)
{
    long long deadline = ms < 0 ? -1 : nowMs() + ms;
    TlsSession *tls = tlsOf(stream);
    for (;;) {
        if (line.aborted) return -1;
        bool pending = tls && line.tlsCalls->hasPending(tls);
        long long left = deadline < 0 ? -1 : deadline - nowMs();
        if (deadline >= 0 && left < 0) left = 0;
        struct pollfd p[2] = {{stream, POLLIN, 0}, {other, POLLIN, 0}};
        int n = poll(p, other >= 0 ? 2 : 1, pending ? 0 : left > INT_MAX ? INT_MAX : (int)left);
        if (n < 0 && errno != EINTR) return -1;
        if (line.aborted) return -1;
        if (n > 0 && other >= 0 && p[1].revents) return 2;
        if (pending || (n > 0 && p[0].revents)) return 1;
        if (deadline >= 0 && left == 0) return 0;
    }
}

// A TLS record may carry no data at all (a key update, a session ticket):
// the socket was readable, yet nothing is there to read.
int linePending(int stream)
{
    char byte;
    if (TlsSession *tls = tlsOf(stream)) {
        int got = line.tlsCalls->peek(tls, &byte, 1);
        if (got > 0) return 1;
        if (got == TLS_WANT_READ || got == TLS_WANT_WRITE) return 0;
        fail(LINE_CLOSED);
        return -1;
    }
    for (;;) {
        ssize_t got = recv(stream, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return 1;
        if (got == 0) return fail(LINE_CLOSED), -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        fail(failureOf(errno));
        return -1;
    }
}
