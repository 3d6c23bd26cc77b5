/*
 * Feeds given bytes to the line transport over loopback TCP, in two ways. fuzzStream works wholly
 * on the calling thread: it connects to a shared listener, accepts, sends everything and ends the
 * sending side before the caller reads, and the accepted socket waits in a table until the stream
 * is closed. fuzzServerStart instead gives each session its own listener and a thread that serves
 * one connection; fuzzServerFinish must follow, to join that thread and free the server.
 */
#include "tests/fuzz/stream.h"

#include "mailwatch/line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

// One listener for the whole run.
static int listener(sockaddr_in *address)
{
    static int s = -1;
    static sockaddr_in bound;
    if (s < 0) {
        s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        memset(&bound, 0, sizeof bound);
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof bound;
        // Port 0 lets the kernel pick a free port, and getsockname writes it into bound for later
        // calls. A failure puts s back to -1, so the next call tries again.
        if (bind(s, (sockaddr *)&bound, sizeof bound) != 0 || listen(s, 16) != 0 ||
            getsockname(s, (sockaddr *)&bound, &length) != 0) {
            close(s);
            s = -1;
        }
    }
    *address = bound;
    return s;
}

static bool sendAll(int s, const uint8_t *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a client that hung up into a failed send instead of a SIGPIPE that
        // would end the process.
        ssize_t n = send(s, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The peer's end stays open, only shut for writing, until the stream is
// closed: closing it with the client's commands unread would reset the
// connection and lose the bytes on their way.
static int peers[1024];   // peer socket by stream number, -1 when none

int fuzzStream(const uint8_t *data, size_t size)
{
    sockaddr_in address;
    int l = listener(&address);
    if (l < 0 || size > FUZZ_STREAM_MAX) return -1;
    int stream = lineOpen(AF_INET);
    if (stream < 0) return -1;
    if (stream >= 1024 || !lineConnect(stream, (const sockaddr *)&address, sizeof address)) {
        lineClose(stream);
        return -1;
    }
    // The kernel completes the connect from the listen backlog, so one thread can connect first
    // and accept afterwards.
    int peer = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0 || !sendAll(peer, data, size)) {
        if (peer >= 0) close(peer);
        lineClose(stream);
        return -1;
    }
    shutdown(peer, SHUT_WR);
    // Stored plus one, so that a zeroed entry means no peer: descriptor 7 is kept as 8 and closed
    // as 8 - 1.
    peers[stream] = peer + 1;
    return stream;
}

void fuzzStreamPeerClose(int stream)
{
    if (stream >= 0 && stream < 1024 && peers[stream]) {
        close(peers[stream] - 1);
        peers[stream] = 0;
    }
}

void fuzzStreamClose(int stream)
{
    if (stream < 0) return;
    lineClose(stream);
    fuzzStreamPeerClose(stream);
}

struct FuzzServer {
    int listener = -1;
    int port = 0;
    std::string bytes;
    std::thread thread;
};

static void serve(FuzzServer *server)
{
    int s = accept4(server->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    sendAll(s, reinterpret_cast<const uint8_t *>(server->bytes.data()), server->bytes.size());
    shutdown(s, SHUT_WR);
    char chunk[4096];
    // Zero means the client has closed, a negative value an error; until either comes, the join in
    // fuzzServerFinish waits.
    while (recv(s, chunk, sizeof chunk, 0) > 0) {
    }
    close(s);
}

FuzzServer *fuzzServerStart(const uint8_t *data, size_t size)
{
    auto *server = new FuzzServer;
    server->bytes.assign(reinterpret_cast<const char *>(data), size);
    server->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(server->listener, (sockaddr *)&a, sizeof a) == 0 && listen(server->listener, 1) == 0 &&
        getsockname(server->listener, (sockaddr *)&a, &length) == 0)
        server->port = ntohs(a.sin_port);
    server->thread = std::thread(serve, server);
    return server;
}

std::string fuzzServerHost(const FuzzServer *server)
{
    return "127.0.0.1:" + std::to_string(server->port);
}

void fuzzServerFinish(FuzzServer *server)
{
    shutdown(server->listener, SHUT_RDWR);   // wakes an accept that no client answered
    server->thread.join();
    // Closed only after the join, so the thread cannot accept on a descriptor number that has been
    // reused.
    close(server->listener);
    delete server;
}
