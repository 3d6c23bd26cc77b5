// Host forms, connecting and TLS for both sessions, and the causes of their
// failures. A check runs on one thread from start to end, so the cause is
// kept per thread.
#include "mailwatch/server.h"

#include "mailwatch/line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#define POP3_PORT       110
#define POP3S_PORT      995
#define IMAP_PORT       143
#define IMAPS_PORT      993
#define SERVER_ADDRESSES 8        // addresses of a name tried at most

static thread_local struct {
    int cause = SERVER_CAUSE_NONE;   // a ServerCause: why the last check on this thread failed
} lastCheck;

/* Causes */

int serverFail(int cause, int result)
{
    lastCheck.cause = cause;
    return result;
}

void serverClearCause()
{
    lastCheck.cause = SERVER_CAUSE_NONE;
}

int serverLastCause()
{
    return lastCheck.cause;
}

// A stopped check is not reported, so an abort reads as a closed connection.
int serverLineCause()
{
    switch (lineFailure()) {
    case LINE_TIMEOUT: return SERVER_CAUSE_TIMEOUT;
    case LINE_REFUSED: return SERVER_CAUSE_REFUSED;
    case LINE_UNREACHABLE: return SERVER_CAUSE_UNREACHABLE;
    case LINE_TLS_UNTRUSTED: return SERVER_CAUSE_TLS_UNTRUSTED;
    case LINE_TLS_NAME: return SERVER_CAUSE_TLS_NAME;
    case LINE_TLS_EXPIRED: return SERVER_CAUSE_TLS_EXPIRED;
    case LINE_TLS_HANDSHAKE: return SERVER_CAUSE_TLS_HANDSHAKE;
    default: return SERVER_CAUSE_CLOSED;
    }
}

// Short enough for a tooltip; none carries anything the server sent.
const char *serverCauseText(int cause)
{
    switch (cause) {
    case SERVER_CAUSE_NONE: return "the check succeeded";
    case SERVER_CAUSE_NOT_FOUND: return "the server could not be found";
    case SERVER_CAUSE_REFUSED: return "the connection was refused";
    case SERVER_CAUSE_TIMEOUT: return "the server did not answer";
    case SERVER_CAUSE_CLOSED: return "the connection was closed";
    case SERVER_CAUSE_LOGIN: return "the login was refused";
    case SERVER_CAUSE_NO_COUNT: return "the server gave no message count";
    case SERVER_CAUSE_TLS_UNTRUSTED: return "the server's certificate is not trusted";
    case SERVER_CAUSE_TLS_NAME: return "the server's certificate is for another name";
    case SERVER_CAUSE_TLS_EXPIRED: return "the server's certificate has expired or is not yet valid";
    case SERVER_CAUSE_TLS_NO_STLS: return "the server refused to start encryption";
    case SERVER_CAUSE_TLS_HANDSHAKE: return "the encrypted connection could not be set up";
    case SERVER_CAUSE_UNREACHABLE: return "the server could not be reached";
    case SERVER_CAUSE_PROTOCOL: return "the server broke the rules of its protocol";
    case SERVER_CAUSE_PASSCMD: return "the password command failed";
    case SERVER_CAUSE_TOKEN: return "the token was refused";
    case SERVER_CAUSE_NEEDS_TLS: return "OAuth 2.0 needs TLS";
    case SERVER_CAUSE_NO_XOAUTH2: return "the server does not offer XOAUTH2";
    case SERVER_CAUSE_NO_OAUTHBEARER: return "the server does not offer OAUTHBEARER";
    case SERVER_CAUSE_PROFILE: return "the profile is damaged:";
    case SERVER_CAUSE_GOA_SIGN_IN: return "sign in again in the desktop's Online Accounts settings";
    case SERVER_CAUSE_GOA: return "GNOME Online Accounts gave no token";
    case SERVER_CAUSE_SIGN_IN: return "sign in again";
    case SERVER_CAUSE_ISSUER: return "the token could not be renewed";
    case SERVER_CAUSE_NO_CLIENT: return "TOKEN names an issuer but no client id: set CLIENT";
    default: return "the check failed";
    }
}

void serverAbort()
{
    lineAbort();
}

/* Host */

struct Scheme {
    const char *prefix;   // matched in any case
    int protocol;
    int implicitTls;
    int startTls;
    int port;             // when the host names none
};

// A bare host (the last row) is POP3 in clear text.
static const Scheme SCHEMES[] = {
    {"pop3s://", SERVER_POP3, 1, 0, POP3S_PORT},
    {"pop3://", SERVER_POP3, 0, 1, POP3_PORT},
    {"imaps://", SERVER_IMAP, 1, 0, IMAPS_PORT},
    {"imap://", SERVER_IMAP, 0, 1, IMAP_PORT},
    {"", SERVER_POP3, 0, 0, POP3_PORT},
};

static const Scheme *schemeOf(const char *host)
{
    const Scheme *s = SCHEMES;
    while (strncasecmp(host, s->prefix, strlen(s->prefix)) != 0) s++;
    return s;
}

int serverProtocolOf(const char *host)
{
    return schemeOf(host)->protocol;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes percent-escapes into out. 0 for a broken escape, an escaped NUL or
// a result too long.
static int percentDecode(const char *in, char *out, int size)
{
    int n = 0;
    for (const char *p = in; *p; p++) {
        int c = (unsigned char)*p;
        if (c == '%') {
            int high = hexValue(p[1]);
            int low = high < 0 ? -1 : hexValue(p[2]);
            if (low < 0) return 0;
            c = high * 16 + low;
            p += 2;
            if (c == 0) return 0;
        }
        if (n + 1 >= size) return 0;
        out[n++] = (char)c;
    }
    out[n] = '\0';
    return 1;
}

// 0 when the text is no number from 1 to 65535 in at most five digits.
static int takePort(const char *digits, size_t length, int *port)
{
    if (length == 0 || length > 5) return 0;
    int value = 0;
    for (size_t i = 0; i < length; i++) {
        if (!isdigit((unsigned char)digits[i])) return 0;
        value = value * 10 + (digits[i] - '0');
    }
    if (value < 1 || value > 65535) return 0;
    *port = value;
    return 1;
}

// '%' and '@' would be an escape or a user, which no server name holds;
// brackets belong around an IPv6 address only.
static int isServerName(const char *name)
{
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c <= ' ' || *c == 0x7F || strchr("%@[]", *c)) return 0;
    return 1;
}

// "[v6]" or a name, then an optional ":port"; length bytes of text. A name
// ends at its first colon and only a port may follow, so an IPv6 address
// without brackets ("fe80::1:995": an address, or a name and a port?) is
// refused rather than guessed at.
static int parseAuthority(const char *text, size_t length, ServerAddress *address)
{
    const char *end = text + length;
    const char *name = text;
    const char *nameEnd;
    if (*text == '[') {
        name = text + 1;
        nameEnd = (const char *)memchr(name, ']', (size_t)(end - name));
        if (!nameEnd) return 0;
        address->bracketed = 1;
    } else {
        nameEnd = (const char *)memchr(text, ':', length);
        if (!nameEnd) nameEnd = end;
    }
    const char *rest = nameEnd + address->bracketed;
    if (rest < end && (*rest != ':' || !takePort(rest + 1, (size_t)(end - rest - 1), &address->port)))
        return 0;
    size_t nameLength = (size_t)(nameEnd - name);
    if (nameLength == 0 || nameLength >= sizeof address->name) return 0;
    memcpy(address->name, name, nameLength);
    address->name[nameLength] = '\0';
    if (!address->bracketed) return isServerName(address->name);
    unsigned char six[16];
    return inet_pton(AF_INET6, address->name, six) == 1;
}

int serverParseHost(const char *host, ServerAddress *address)
{
    memset(address, 0, sizeof *address);
    const Scheme *scheme = schemeOf(host);
    address->protocol = scheme->protocol;
    address->implicitTls = scheme->implicitTls;
    address->startTls = scheme->startTls;
    address->port = scheme->port;
    const char *rest = host + strlen(scheme->prefix);
    const char *slash = strchr(rest, '/');
    size_t authority = slash ? (size_t)(slash - rest) : strlen(rest);
    if (!parseAuthority(rest, authority, address)) return 0;
    if (!scheme->prefix[0] && address->port == POP3S_PORT) address->implicitTls = 1;
    if (!slash) return 1;
    if (address->protocol != SERVER_IMAP) return 0;   // POP3 has one maildrop, named by nobody
    return percentDecode(slash + 1, address->path, sizeof address->path);
}

/* Connection */

struct Candidates {
    int literal;                 // 1 when the name is an address, never looked up
    int count;                   // addresses found, in the order to try them
    struct sockaddr_storage address[SERVER_ADDRESSES];
    socklen_t size[SERVER_ADDRESSES];
};

static void addAddress(Candidates *found, const struct sockaddr *address, socklen_t size)
{
    if (found->count == SERVER_ADDRESSES || size > sizeof found->address[0]) return;
    memcpy(&found->address[found->count], address, size);
    found->size[found->count++] = size;
}

// An address in brackets is IPv6. A name that begins with a digit is always
// an IPv4 address in dotted notation (or one of its shorter forms) and is
// never looked up; inet_aton, unlike inet_addr, tells 255.255.255.255 apart
// from an error. Other names go through getaddrinfo, which is safe on the
// worker thread, for addresses of both families in the order to try them.
static int findAddresses(const ServerAddress *server, Candidates *found)
{
    memset(found, 0, sizeof *found);
    found->literal = 1;
    if (server->bracketed) {
        struct sockaddr_in6 six;
        memset(&six, 0, sizeof six);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons((unsigned short)server->port);
        if (inet_pton(AF_INET6, server->name, &six.sin6_addr) != 1) return 0;
        addAddress(found, (const struct sockaddr *)&six, sizeof six);
        return 1;
    }
    if (isdigit((unsigned char)server->name[0])) {
        struct sockaddr_in four;
        memset(&four, 0, sizeof four);
        four.sin_family = AF_INET;
        four.sin_port = htons((unsigned short)server->port);
        if (inet_aton(server->name, &four.sin_addr) == 0) return 0;
        addAddress(found, (const struct sockaddr *)&four, sizeof four);
        return 1;
    }
    found->literal = 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    snprintf(service, sizeof service, "%d", server->port);
    struct addrinfo *list = nullptr;
    if (getaddrinfo(server->name, service, &hints, &list) != 0) return 0;
    for (struct addrinfo *a = list; a; a = a->ai_next)
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) addAddress(found, a->ai_addr, a->ai_addrlen);
    freeaddrinfo(list);
    return found->count > 0;
}

// What TLS verifies the server against: the name as written, or for an
// address the one connected to, in the standard text form.
static void notePeer(const ServerAddress *server, const Candidates *found, int which, ServerPeer *peer)
{
    const struct sockaddr *a = (const struct sockaddr *)&found->address[which];
    const void *bytes = a->sa_family == AF_INET6
        ? (const void *)&((const struct sockaddr_in6 *)a)->sin6_addr
        : (const void *)&((const struct sockaddr_in *)a)->sin_addr;
    peer->isAddress = found->literal;
    if (!found->literal || !inet_ntop(a->sa_family, bytes, peer->name, sizeof peer->name))
        snprintf(peer->name, sizeof peer->name, "%s", server->name);
}

// Tries the addresses in order until one connects. The stream, or -2 when
// the last try made no socket, or -3 when it did not connect.
static int connectFirst(const ServerAddress *server, const Candidates *found, ServerPeer *peer)
{
    int result = -3;
    for (int i = 0; i < found->count; i++) {
        int stream = lineOpen(found->address[i].ss_family);
        if (stream < 0) {
            result = -2;
            continue;
        }
        if (lineConnect(stream, (const struct sockaddr *)&found->address[i], found->size[i])) {
            notePeer(server, found, i, peer);
            return stream;
        }
        lineClose(stream);
        result = -3;
    }
    return serverFail(serverLineCause(), result);
}

int serverConnect(const ServerAddress *address, ServerPeer *peer)
{
    Candidates found;
    if (!findAddresses(address, &found)) return serverFail(SERVER_CAUSE_NOT_FOUND, -1);
    return connectFirst(address, &found, peer);
}

int serverStartTls(int stream, const ServerPeer *peer)
{
    return lineStartTls(stream, peer->name, peer->isAddress) ? 1 : serverFail(serverLineCause(), 0);
}
