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

#define POP_HOST_SIZE 256         // a host name without its ":port"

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

// Splits "name:port" into the name and the port; a host without a colon
// keeps the POP3 port. 0 when the port is no number from 1 to 65535.
static int splitPort(const char *host, char *name, int *port)
{
    const char *colon = strrchr(host, ':');
    size_t length = colon ? (size_t)(colon - host) : strlen(host);
    if (length >= POP_HOST_SIZE) return 0;
    memcpy(name, host, length);
    name[length] = '\0';
    *port = POP_PORT;
    if (!colon) return 1;
    const char *digits = colon + 1;
    if (!*digits || strlen(digits) > 5) return 0;
    for (const char *d = digits; *d; d++)
        if (!isdigit((unsigned char)*d)) return 0;
    *port = atoi(digits);
    return *port >= 1 && *port <= 65535;
}

// A name that begins with a digit is always an address in dotted notation
// (or one of its shorter forms) and is never looked up. inet_aton, unlike
// inet_addr, tells 255.255.255.255 apart from an error. Names go through
// getaddrinfo, which unlike gethostbyname is safe on the worker thread.
static int findAddress(const char *name, struct in_addr *address)
{
    if (isdigit((unsigned char)name[0])) return inet_aton(name, address) != 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
    *address = ((const struct sockaddr_in *)found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 1;
}

/* Session steps */

int popIsOK(const char *line)
{
    return strncmp(line, "+OK", 3) == 0;
}

// The cases are: -1 the host has no address, -2 no socket, -3 the connection
// failed, -4 no greeting line, -5 a negative greeting; else the stream.
int popConn(const char *host)
{
    char name[POP_HOST_SIZE];
    int port;
    struct sockaddr_in server;
    memset(&server, 0, sizeof server);
    if (!splitPort(host, name, &port) || !findAddress(name, &server.sin_addr))
        return failWith(POP_CAUSE_NOT_FOUND, -1);
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)port);

    int stream = lineOpen();
    if (stream < 0) return failWith(lineCause(), -2);
    if (!lineConnect(stream, &server)) {
        lastCause = lineCause();
        lineClose(stream);
        return -3;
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

int popAuth(int stream, const char *user, const char *password)
{
    char buffer[POP_LINE_SIZE];
    if (!isSafeArgument(user) || !isSafeArgument(password)) return failWith(POP_CAUSE_LOGIN, 0);
    if (!command(stream, buffer, "USER", user)) return 0;
    if (!command(stream, buffer, "PASS", password)) return 0;
    return 1;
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
