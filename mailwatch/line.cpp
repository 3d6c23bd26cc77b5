// Line transport over a TCP socket. Sends whole command lines and reads reply
// lines one byte per receive, so that nothing past a line's LF is ever taken
// from the socket and no input is carried from one call to the next.
//
// Every wait is bounded: the socket is non-blocking, and each connect, each
// popSend and each popRecv gives up when its time-out has passed. lineAbort
// lets the user-interface thread end a check under way at once.
#include "mailwatch/line.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#define LINE_TEXT_MAX (POP_LINE_SIZE - 3)   // bytes kept before CR, LF and NUL

static struct {
    std::atomic<unsigned> timeoutMs{60000};  // ms allowed to each connect, send and line
                                             // received; set by tests, read by the worker
    std::mutex lock;                         // guards active against a close racing an abort
    int active = -1;                         // the stream of the check under way, or -1;
                                             // written by the worker, shut down by lineAbort
    std::atomic<bool> aborted{false};        // set once by lineAbort (user-interface thread);
                                             // every wait of the worker then fails at once
} line;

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

// Waits until the stream is ready for events (or reports an error or a
// hang-up, which the next call on it will tell). 0 when the deadline passes
// or the stream was aborted first.
static int awaitReady(int stream, short events, long long deadline)
{
    for (;;) {
        if (line.aborted) return 0;
        long long left = deadline - nowMs();
        if (left <= 0) return 0;
        struct pollfd p = {stream, events, 0};
        int n = poll(&p, 1, left > INT_MAX ? INT_MAX : (int)left);
        if (n > 0) return line.aborted ? 0 : 1;
        if (n < 0 && errno != EINTR) return 0;
    }
}

/* Streams */

// The socket is made non-blocking so that no call can wait past its deadline.
// It becomes the stream under way, the one lineAbort shuts down.
int lineOpen()
{
    std::lock_guard<std::mutex> guard(line.lock);
    if (line.aborted) return -1;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    line.active = s;
    return s;
}

int lineConnect(int stream, const sockaddr_in *to)
{
    if (connect(stream, (const struct sockaddr *)to, sizeof *to) == 0) return 1;
    if (errno != EINPROGRESS && errno != EINTR) return 0;
    if (!awaitReady(stream, POLLOUT, deadlineFromNow())) return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(stream, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return 0;
    return error == 0;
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
    close(stream);
}

/* Lines */

// A send that would block waits for room; MSG_NOSIGNAL turns a broken
// connection into an error result instead of a signal that ends the program.
int popSend(int stream, const char *text)
{
    const char *p = text;
    size_t n = strlen(text);
    long long deadline = deadlineFromNow();
    while (n > 0) {
        ssize_t sent = send(stream, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && awaitReady(stream, POLLOUT, deadline))
                continue;
            return 0;
        }
        p += sent;
        n -= (size_t)sent;
    }
    return 1;
}

// One byte, waiting for it until the deadline. 0 on an error, at the end of
// the stream (recv gives 0: the line can never complete), at the deadline and
// after an abort.
static int recvByte(int stream, char *byte, long long deadline)
{
    for (;;) {
        if (line.aborted) return 0;
        ssize_t got = recv(stream, byte, 1, MSG_DONTWAIT);
        if (got == 1) return 1;
        if (got == 0) return 0;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && awaitReady(stream, POLLIN, deadline))
            continue;
        return 0;
    }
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

char *popRecv(int stream, char *buffer)
{
    long long deadline = deadlineFromNow();
    ReaderState state = TEXT;
    int length = 0;
    while (state != COMPLETE && state != FAILED) {
        char byte;
        if (recvByte(stream, &byte, deadline))
            state = advance(state, byte, buffer, &length);
        else
            state = FAILED;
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
    return recvByte(stream, byte, deadline);
}

// A limit beyond what poll takes is waited out in several polls; none at
// all is one poll that only the descriptors end.
int lineWaitEither(int stream, int other, long long ms)
{
    long long deadline = ms < 0 ? -1 : nowMs() + ms;
    for (;;) {
        if (line.aborted) return -1;
        long long left = deadline < 0 ? -1 : deadline - nowMs();
        if (deadline >= 0 && left <= 0) return 0;
        struct pollfd p[2] = {{stream, POLLIN, 0}, {other, POLLIN, 0}};
        int n = poll(p, other >= 0 ? 2 : 1, left > INT_MAX ? INT_MAX : (int)left);
        if (n < 0 && errno != EINTR) return -1;
        if (line.aborted) return -1;
        if (n > 0 && p[0].revents) return 1;
        if (n > 0 && p[1].revents) return 2;
    }
}
