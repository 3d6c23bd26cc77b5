#include "tests/mailwatch/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// The connection as the script sees it: clear, or under TLS once begun.
struct Session {
    ScriptedServer *server;
    int s;
    SSL *tls = nullptr;
};

int listenLoopback(bool ipv6, int wanted, int *port)
{
    int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage a;
    memset(&a, 0, sizeof a);
    socklen_t size;
    if (ipv6) {
        auto *six = (struct sockaddr_in6 *)&a;
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_loopback;
        six->sin6_port = htons((unsigned short)wanted);
        size = sizeof *six;
    } else {
        auto *four = (struct sockaddr_in *)&a;
        four->sin_family = AF_INET;
        four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        four->sin_port = htons((unsigned short)wanted);
        size = sizeof *four;
    }
    if (bind(s, (struct sockaddr *)&a, size) != 0 || listen(s, 4) != 0 ||
        getsockname(s, (struct sockaddr *)&a, &size) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(ipv6 ? ((struct sockaddr_in6 *)&a)->sin6_port : ((struct sockaddr_in *)&a)->sin_port);
    return s;
}

ssize_t sendSome(Session *session, const char *bytes, size_t n)
{
    if (session->tls) return SSL_write(session->tls, bytes, (int)n);
    return send(session->s, bytes, n, MSG_NOSIGNAL);
}

// One byte from the client; clear bytes also go on the wire record, while
// encrypted ones get there through the socket's callback.
bool recvByte(Session *session, char *c)
{
    if (session->tls) return SSL_read(session->tls, c, 1) == 1;
    if (recv(session->s, c, 1, 0) != 1) return false;
    session->server->wire.push_back(*c);
    return true;
}

void sendAll(Session *session, const std::string &bytes, bool bytewise)
{
    if (!bytewise) {
        sendSome(session, bytes.data(), bytes.size());
        return;
    }
    for (char c : bytes) {
        sendSome(session, &c, 1);
        usleep(1000);   // lets each byte go out as a segment of its own
    }
}

// One line from the client, recorded; false at the end of its stream.
bool readLine(Session *session)
{
    for (;;) {
        char c;
        if (!recvByte(session, &c)) return false;
        session->server->received.push_back(c);
        if (c == '\n') return true;
    }
}

void drain(Session *session)
{
    char c;
    while (recvByte(session, &c)) session->server->received.push_back(c);
}

// Records what the TLS layer reads off the socket.
long recordWire(BIO *bio, int oper, const char *bytes, size_t, int, long, int ret, size_t *processed)
{
    if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed) {
        auto *server = (ScriptedServer *)BIO_get_callback_arg(bio);
        server->wire.append(bytes, *processed);
    }
    return ret;
}

SSL_CTX *serverContext(const ScriptedServer *server)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context && SSL_CTX_use_certificate_chain_file(context, server->certificate.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, server->key.c_str(), SSL_FILETYPE_PEM) == 1)
        return context;
    SSL_CTX_free(context);
    return nullptr;
}

// The server's side of the handshake. When it fails the session stays clear,
// so that anything the client sends afterwards is still recorded.
void beginTls(Session *session)
{
    SSL_CTX *context = serverContext(session->server);
    SSL *tls = context ? SSL_new(context) : nullptr;
    SSL_CTX_free(context);   // the connection holds its own reference
    if (!tls) return;
    BIO *bio = BIO_new_socket(session->s, BIO_NOCLOSE);
    BIO_set_callback_ex(bio, recordWire);
    BIO_set_callback_arg(bio, (char *)session->server);
    SSL_set_bio(tls, bio, bio);
    if (SSL_accept(tls) == 1) {
        session->tls = tls;
        return;
    }
    SSL_free(tls);
    ERR_clear_error();
}

// A key update goes out with the next record; the handshake call sends it
// on its own, with no data behind it.
void keyUpdate(Session *session)
{
    if (session->tls && SSL_key_update(session->tls, SSL_KEY_UPDATE_NOT_REQUESTED) == 1)
        SSL_do_handshake(session->tls);
}

// True when a byte from the client waits, decrypted or on the socket.
bool clientSent(Session *session)
{
    if (session->tls && SSL_pending(session->tls) > 0) return true;
    struct pollfd p = {session->s, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Lines until the client sends one (false: the flood ended with the stream).
// Going on past the client's lines, those are recorded as they come.
bool flood(Session *session)
{
    ScriptedServer *server = session->server;
    static const char LINE[] = "* OK still here\r\n";
    for (;;) {
        if (clientSent(session)) {
            if (!server->floodOn) return true;
            if (!readLine(session)) return false;
        }
        if (sendSome(session, LINE, sizeof LINE - 1) <= 0) return false;
        server->flooded++;
        if (server->floodPauseUs) usleep(server->floodPauseUs);
    }
}

bool sendWhole(Session *session, const std::string &bytes)
{
    return bytes.empty() || sendSome(session, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
}

// Made as they go into one buffer, so that a script of millions of lines,
// or of lines without end, costs the test no memory. True when lines() ended
// them, false when the client went or sent (a pause waits for that).
bool sendLines(Session *session)
{
    ScriptedServer *server = session->server;
    std::string batch;
    for (long n = 1;; n++) {
        if (!server->lines(n, &batch)) return sendWhole(session, batch);
        server->linesSent++;
        if (!server->linesPauseUs && batch.size() < 64 * 1024) continue;
        if (!sendWhole(session, batch)) return false;
        batch.clear();
        struct pollfd p = {session->s, POLLIN, 0};
        struct timespec pause = {server->linesPauseUs / 1000000, (long)(server->linesPauseUs % 1000000) * 1000};
        if (server->linesPauseUs && ppoll(&p, 1, &pause, nullptr) != 0) return false;
    }
}

void endSession(Session *session)
{
    if (session->tls) {
        SSL_shutdown(session->tls);
        SSL_free(session->tls);
    }
    close(session->s);
}

void runSession(ScriptedServer *server)
{
    int s = accept4(server->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    server->accepted = true;
    while (server->hold) usleep(1000);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Session session{server, s};
    bool lineFirst = false;   // the next reply answers a line (not so for the first)
    for (const std::string &reply : server->replies) {
        bool atOnce = reply == SILENT || reply == HANGUP || reply == CLOSE || reply == TLS ||
                      reply == KEYUPDATE || reply == FLOOD || reply == LINES;
        if (lineFirst && !atOnce && !readLine(&session)) break;
        if (reply == SILENT) break;
        if (reply == HANGUP) {
            shutdown(s, SHUT_WR);
            break;
        }
        if (reply == CLOSE) {
            endSession(&session);
            return;
        }
        if (reply == KEYUPDATE) {
            keyUpdate(&session);
            continue;
        }
        if (reply == FLOOD) {
            if (!flood(&session)) break;
            continue;   // the client's line is read by the reply that answers it
        }
        if (reply == LINES) {
            if (!sendLines(&session)) break;
            continue;
        }
        if (reply == TLS) {
            beginTls(&session);
            if (!session.tls) break;
            continue;
        }
        sendAll(&session, reply, server->bytewise);
        lineFirst = true;
    }
    drain(&session);
    endSession(&session);
}

// OpenSSL writes the socket with write(): a client that has gone away
// would end the whole test with SIGPIPE, raised on this thread, instead of
// failing the write.
void runScript(ScriptedServer *server)
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (int i = 0; i < server->sessions; i++) runSession(server);
}

}  // namespace

void serverStart(ScriptedServer *server, std::vector<std::string> replies, bool bytewise,
                 int sessions)
{
    server->replies = std::move(replies);
    server->bytewise = bytewise;
    server->sessions = sessions;
    server->listener = listenLoopback(server->ipv6, server->wantedPort, &server->port);
    server->thread = std::thread(runScript, server);
}

std::string serverFinish(ScriptedServer *server)
{
    if (server->thread.joinable()) {
        // A client that never connected leaves accept waiting: wake it.
        shutdown(server->listener, SHUT_RDWR);
        server->thread.join();
    }
    if (server->listener >= 0) close(server->listener);
    server->listener = -1;
    return server->received;
}

std::string serverHost(const ScriptedServer *server)
{
    return (server->ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(server->port);
}

bool haveIpv6Loopback()
{
    int port;
    int s = listenLoopback(true, 0, &port);
    if (s < 0) return false;
    close(s);
    return true;
}

int closedPort()
{
    int port = 0;
    int s = listenLoopback(false, 0, &port);
    close(s);
    return port;
}
