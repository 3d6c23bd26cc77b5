// The POP3 session over the line transport. A reply is judged by its status
// indicator alone; only the STAT reply is read further, for its first number.
// The server's text is never shown and nothing is retried within a check.
#include "mailwatch/pop3.h"

#include "mailwatch/line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define POP_HOST_SIZE 256         // a host name without its scheme, brackets and ":port"
#define POP_TLS_PORT  995         // the port of implicit TLS
#define POP_ADDRESSES 8           // addresses of a name tried at most

// Why the last check on this thread failed; each thread runs its own checks.
static thread_local int lastCause = POP_CAUSE_NONE;

/* Causes */

// Records why a step fails and gives the step's failure result.
static int failWith(int cause, int result)
{
    lastCause = cause;
    return result;
}

// The cause of a failed connect, send or receive. A stopped check is not
// reported, so an abort may read as a closed connection.
static int lineCause()
{
    switch (lineFailure()) {
    case LINE_TIMEOUT: return POP_CAUSE_TIMEOUT;
    case LINE_REFUSED: return POP_CAUSE_REFUSED;
    case LINE_UNREACHABLE: return POP_CAUSE_UNREACHABLE;
    default: return POP_CAUSE_CLOSED;
    }
}

int popLastCause()
{
    return lastCause;
}

// Short enough for a tooltip; none carries anything the server sent.
const char *popCauseText(int cause)
{
    switch (cause) {
    case POP_CAUSE_NONE: return "the check succeeded";
    case POP_CAUSE_NOT_FOUND: return "the server could not be found";
    case POP_CAUSE_REFUSED: return "the connection was refused";
    case POP_CAUSE_TIMEOUT: return "the server did not answer";
    case POP_CAUSE_CLOSED: return "the connection was closed";
    case POP_CAUSE_LOGIN: return "the login was refused";
    case POP_CAUSE_NO_COUNT: return "the server gave no message count";
    case POP_CAUSE_TLS_UNTRUSTED: return "the server's certificate is not trusted";
    case POP_CAUSE_TLS_NAME: return "the server's certificate is for another name";
    case POP_CAUSE_TLS_EXPIRED: return "the server's certificate has expired or is not yet valid";
    case POP_CAUSE_TLS_NO_STLS: return "the server refused to start encryption";
    case POP_CAUSE_TLS_HANDSHAKE: return "the encrypted connection could not be set up";
    case POP_CAUSE_UNREACHABLE: return "the server could not be reached";
    default: return "the check failed";
    }
}

/* Server address */

// How the session is protected. The cases are:
//   "pop3s://name[:port]", or a bare "name:995"   TLS from the first byte
//   "pop3://name[:port]"                          clear until STLS, which must succeed
//   a bare "name" or "name:port"                  clear text throughout
enum Security { CLEAR, IMPLICIT_TLS, START_TLS };

struct Server {
    char name[POP_HOST_SIZE];    // a host name or an address, without brackets and port
    int port;                    // 1 to 65535
    int security;                // a Security
    int literal;                 // 1 when name is an address, never looked up
    int count;                   // addresses found, in the order to try them
    struct sockaddr_storage address[POP_ADDRESSES];
    socklen_t size[POP_ADDRESSES];
    char peer[POP_HOST_SIZE];    // what TLS verifies: the name, or the address connected to
};

// Takes "scheme://" off the front and sets the protection and default port.
static const char *takeScheme(const char *host, Server *server)
{
    server->security = CLEAR;
    server->port = POP_PORT;
    if (strncasecmp(host, "pop3s://", 8) == 0) {
        server->security = IMPLICIT_TLS;
        server->port = POP_TLS_PORT;
        return host + 8;
    }
    if (strncasecmp(host, "pop3://", 7) == 0) {
        server->security = START_TLS;
        return host + 7;
    }
    return host;
}

// 0 when the text is no number from 1 to 65535.
static int takePort(const char *digits, int *port)
{
    if (!*digits || strlen(digits) > 5) return 0;
    for (const char *d = digits; *d; d++)
        if (!isdigit((unsigned char)*d)) return 0;
    *port = atoi(digits);
    return *port >= 1 && *port <= 65535;
}

// Splits "[scheme://]name[:port]" or "[scheme://][address]:port". A colon is
// allowed in a name only between brackets, so that an IPv6 address written
// without them is never taken for a name and a port.
static int parseHost(const char *host, Server *server)
{
    const char *name = takeScheme(host, server);
    const char *end, *port;
    server->literal = name[0] == '[';
    if (server->literal) {
        end = strchr(++name, ']');
        if (!end || (end[1] && end[1] != ':')) return 0;
        port = end[1] ? end + 1 : nullptr;
    } else {
        port = strrchr(name, ':');
        end = port ? port : name + strlen(name);
        if (memchr(name, ':', (size_t)(end - name))) return 0;
    }
    size_t length = (size_t)(end - name);
    if (length == 0 || length >= POP_HOST_SIZE) return 0;
    memcpy(server->name, name, length);
    server->name[length] = '\0';
    if (port && !takePort(port + 1, &server->port)) return 0;
    if (server->security == CLEAR && server->port == POP_TLS_PORT) server->security = IMPLICIT_TLS;
    return 1;
}

static void addAddress(Server *server, const struct sockaddr *address, socklen_t size)
{
    if (server->count == POP_ADDRESSES || size > sizeof server->address[0]) return;
    memcpy(&server->address[server->count], address, size);
    server->size[server->count++] = size;
}

// An address in brackets is IPv6. A name that begins with a digit is always
// an IPv4 address in dotted notation (or one of its shorter forms) and is
// never looked up; inet_aton, unlike inet_addr, tells 255.255.255.255 apart
// from an error. Other names go through getaddrinfo, which is safe on the
// worker thread, for addresses of both families in the order to try them.
static int findAddresses(Server *server)
{
    server->count = 0;
    if (server->literal) {
        struct sockaddr_in6 six;
        memset(&six, 0, sizeof six);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons((unsigned short)server->port);
        if (inet_pton(AF_INET6, server->name, &six.sin6_addr) != 1) return 0;
        addAddress(server, (const struct sockaddr *)&six, sizeof six);
        return 1;
    }
    if (isdigit((unsigned char)server->name[0])) {
        struct sockaddr_in four;
        memset(&four, 0, sizeof four);
        four.sin_family = AF_INET;
        four.sin_port = htons((unsigned short)server->port);
        if (inet_aton(server->name, &four.sin_addr) == 0) return 0;
        server->literal = 1;
        addAddress(server, (const struct sockaddr *)&four, sizeof four);
        return 1;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    snprintf(service, sizeof service, "%d", server->port);
    struct addrinfo *found = nullptr;
    if (getaddrinfo(server->name, service, &hints, &found) != 0) return 0;
    for (struct addrinfo *a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) addAddress(server, a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return server->count > 0;
}

// What TLS verifies the server against: the name as written, or for an
// address the one connected to, in the standard text form.
static void notePeer(Server *server, int which)
{
    const struct sockaddr *a = (const struct sockaddr *)&server->address[which];
    const void *bytes = a->sa_family == AF_INET6
        ? (const void *)&((const struct sockaddr_in6 *)a)->sin6_addr
        : (const void *)&((const struct sockaddr_in *)a)->sin_addr;
    if (!server->literal || !inet_ntop(a->sa_family, bytes, server->peer, sizeof server->peer))
        snprintf(server->peer, sizeof server->peer, "%s", server->name);
}

// Tries the addresses in order until one connects. The stream, or -2 when
// the last try made no socket, or -3 when it did not connect.
static int connectFirst(Server *server)
{
    int result = -3;
    for (int i = 0; i < server->count; i++) {
        int stream = lineOpen(server->address[i].ss_family);
        if (stream < 0) {
            result = -2;
            continue;
        }
        if (lineConnect(stream, (const struct sockaddr *)&server->address[i], server->size[i])) {
            notePeer(server, i);
            return stream;
        }
        lineClose(stream);
        result = -3;
    }
    return failWith(lineCause(), result);
}

/* Encryption */

static int tlsCause()
{
    switch (lineFailure()) {
    case LINE_TLS_UNTRUSTED: return POP_CAUSE_TLS_UNTRUSTED;
    case LINE_TLS_NAME: return POP_CAUSE_TLS_NAME;
    case LINE_TLS_EXPIRED: return POP_CAUSE_TLS_EXPIRED;
    case LINE_TLS_HANDSHAKE: return POP_CAUSE_TLS_HANDSHAKE;
    default: return lineCause();
    }
}

static int secure(int stream, const Server *server)
{
    return lineStartTls(stream, server->peer, server->literal) ? 1 : failWith(tlsCause(), 0);
}

// STLS must be accepted and the handshake must succeed; otherwise the check
// ends before the user name goes out.
static int startTls(int stream, const Server *server)
{
    char reply[POP_LINE_SIZE];
    if (!popSend(stream, "STLS\r\n") || !popRecv(stream, reply)) return failWith(lineCause(), 0);
    if (!popIsOK(reply)) return failWith(POP_CAUSE_TLS_NO_STLS, 0);
    return secure(stream, server);
}

/* Other sessions */

int popDial(const char *name, int bracketed, int port, PopPeer *peer)
{
    Server server;
    memset(&server, 0, sizeof server);
    if (strlen(name) >= sizeof server.name) return failWith(POP_CAUSE_NOT_FOUND, -1);
    strcpy(server.name, name);
    server.port = port;
    server.literal = bracketed;
    if (!findAddresses(&server)) return failWith(POP_CAUSE_NOT_FOUND, -1);
    int stream = connectFirst(&server);
    if (stream < 0) return -1;
    snprintf(peer->name, sizeof peer->name, "%s", server.peer);
    peer->isAddress = server.literal;
    return stream;
}

int popSecure(int stream, const PopPeer *peer)
{
    return lineStartTls(stream, peer->name, peer->isAddress) ? 1 : failWith(tlsCause(), 0);
}

/* Session steps */

int popIsOK(const char *line)
{
    return strncmp(line, "+OK", 3) == 0;
}

// The cases are: -1 the host has no address, -2 no socket, -3 the connection
// failed, -4 no greeting line, -5 a negative greeting, -6 no TLS (refused or
// failed); else the stream. With implicit TLS the handshake comes before the
// greeting, with STLS after it.
int popConn(const char *host)
{
    Server server;
    if (!parseHost(host, &server) || !findAddresses(&server)) return failWith(POP_CAUSE_NOT_FOUND, -1);
    int stream = connectFirst(&server);
    if (stream < 0) return stream;
    if (server.security == IMPLICIT_TLS && !secure(stream, &server)) {
        lineClose(stream);
        return -6;
    }
    char reply[POP_LINE_SIZE];
    if (!popRecv(stream, reply)) {
        lastCause = lineCause();
        lineClose(stream);
        return -4;
    }
    if (!popIsOK(reply)) {
        lineClose(stream);
        return failWith(POP_CAUSE_REFUSED, -5);
    }
    if (server.security == START_TLS && !startTls(stream, &server)) {
        lineClose(stream);
        return -6;
    }
    return stream;
}

// A CR or LF inside an argument would end the command early and let the rest
// pass as a command of its own, so such an argument is never sent.
static int isSafeArgument(const char *text)
{
    return strpbrk(text, "\r\n") == nullptr;
}

// Sends "VERB argument\r\n" and reads the reply into the same buffer. 1 when
// the command went out whole and was accepted; a command too long for the
// buffer is not sent at all, as a cut one would lack its CR LF. A refusal,
// and a command that cannot be sent, count as a refused login.
static int command(int stream, char *buffer, const char *verb, const char *argument)
{
    int length = snprintf(buffer, POP_LINE_SIZE, "%s %s\r\n", verb, argument);
    if (length < 0 || length >= POP_LINE_SIZE) return failWith(POP_CAUSE_LOGIN, 0);
    if (!popSend(stream, buffer) || !popRecv(stream, buffer)) return failWith(lineCause(), 0);
    return popIsOK(buffer) ? 1 : failWith(POP_CAUSE_LOGIN, 0);
}

// The buffer held "PASS <password>", which the reply overwrites only in
// part: it is cleared on every way out.
int popAuth(int stream, const char *user, const char *password)
{
    char buffer[POP_LINE_SIZE];
    if (!isSafeArgument(user) || !isSafeArgument(password)) return failWith(POP_CAUSE_LOGIN, 0);
    int ok = command(stream, buffer, "USER", user) && command(stream, buffer, "PASS", password);
    explicit_bzero(buffer, sizeof buffer);
    return ok;
}

// The first number of a positive STAT reply: after "+OK", white space, then a
// run of digits. -1 when there is none. A count too large for an int is
// taken as the largest one: the maildrop is not empty, and that is what
// matters.
static int parseCount(const char *reply)
{
    const char *p = reply + 3;
    while (*p && strchr(" \t\r\n\v\f", *p)) p++;
    if (!isdigit((unsigned char)*p)) return -1;
    long long count = 0;
    for (; isdigit((unsigned char)*p); p++) {
        count = count * 10 + (*p - '0');
        if (count > INT_MAX) count = INT_MAX;
    }
    return (int)count;
}

// The cases are: -1 STAT did not go out, -2 no reply, -3 a negative reply,
// -4 a positive reply without a number; else the count.
int popStat(int stream)
{
    char reply[POP_LINE_SIZE];
    if (!popSend(stream, "STAT\r\n")) return failWith(lineCause(), -1);
    if (!popRecv(stream, reply)) return failWith(lineCause(), -2);
    if (!popIsOK(reply)) return failWith(POP_CAUSE_NO_COUNT, -3);
    int count = parseCount(reply);
    return count < 0 ? failWith(POP_CAUSE_NO_COUNT, -4) : count;
}

int popQuit(int stream)
{
    char reply[POP_LINE_SIZE];
    if (!popSend(stream, "QUIT\r\n")) return 0;
    if (!popRecv(stream, reply)) return 0;
    return popIsOK(reply);
}

/* One check */

// A failure after the greeting closes the connection without QUIT; nothing is
// ever marked for deletion, so the maildrop stays as it was either way.
int popCheck(const char *host, const char *user, const char *password)
{
    lastCause = POP_CAUSE_NONE;
    int stream = popConn(host);
    if (stream < 0) return -1;
    if (popAuth(stream, user, password) != 1) {
        lineClose(stream);
        return -2;
    }
    int count = popStat(stream);
    if (count < 0) {
        lineClose(stream);
        return -3;
    }
    popQuit(stream);   // the count stands whatever QUIT gives
    lineClose(stream);
    lastCause = POP_CAUSE_NONE;
    return count;
}

void popAbort()
{
    lineAbort();
}
