#include "tests/mailwatch/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

static int listenLoopback(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, (struct sockaddr *)&a, &size) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

static void sendAll(int s, const std::string &bytes, bool bytewise)
{
    if (!bytewise) {
        send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return;
    }
    for (char c : bytes) {
        send(s, &c, 1, MSG_NOSIGNAL);
        usleep(1000);   // lets each byte go out as a segment of its own
    }
}

// One line from the client, recorded; false at the end of its stream.
static bool readLine(int s, std::string *received)
{
    for (;;) {
        char c;
        if (recv(s, &c, 1, 0) != 1) return false;
        received->push_back(c);
        if (c == '\n') return true;
    }
}

static void drain(int s, std::string *received)
{
    char chunk[4096];
    ssize_t n;
    while ((n = recv(s, chunk, sizeof chunk, 0)) > 0) received->append(chunk, (size_t)n);
}

static void runSession(ScriptedServer *server)
{
    int s = accept4(server->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    server->accepted = true;
    while (server->hold) usleep(1000);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (size_t i = 0; i < server->replies.size(); i++) {
        const std::string &reply = server->replies[i];
        bool atOnce = reply == SILENT || reply == HANGUP || reply == CLOSE;
        if (i > 0 && !atOnce && !readLine(s, &server->received)) break;
        if (reply == SILENT) break;
        if (reply == HANGUP) {
            shutdown(s, SHUT_WR);
            break;
        }
        if (reply == CLOSE) {
            close(s);
            return;
        }
        sendAll(s, reply, server->bytewise);
    }
    drain(s, &server->received);
    close(s);
}

static void runScript(ScriptedServer *server)
{
    for (int i = 0; i < server->sessions; i++) runSession(server);
}

void serverStart(ScriptedServer *server, std::vector<std::string> replies, bool bytewise,
                 int sessions)
{
    server->replies = std::move(replies);
    server->bytewise = bytewise;
    server->sessions = sessions;
    server->listener = listenLoopback(&server->port);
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
    return "127.0.0.1:" + std::to_string(server->port);
}

int closedPort()
{
    int port = 0;
    int s = listenLoopback(&port);
    close(s);
    return port;
}
