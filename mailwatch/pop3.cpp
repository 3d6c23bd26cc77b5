// The POP3 session over the line transport. A reply is judged by its status
// indicator alone; only the STAT reply is read further, for its first number,
// and the answers of UIDL and TOP, for new mail. Every reply must come within
// the line transport's time-out from its command: a line by lineRecv's own
// deadline, an answer of many lines whole by one deadline, and within
// POP_ANSWER_MAX bytes. The server's text is never shown and nothing is
// retried within a check.
#include "mailwatch/pop3.h"

#include "mailwatch/line.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

/* Encryption */

// STLS must be accepted and the handshake must succeed; otherwise the check
// ends before the user name goes out.
static int startTls(int stream, const ServerPeer *peer)
{
    char reply[LINE_SIZE];
    if (!lineSend(stream, "STLS\r\n") || !lineRecv(stream, reply)) return serverFail(serverLineCause(), 0);
    if (!popIsOK(reply)) return serverFail(SERVER_CAUSE_TLS_NO_STLS, 0);
    return serverStartTls(stream, peer);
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
    ServerAddress server;
    ServerPeer peer;
    if (!serverParseHost(host, &server) || server.protocol != SERVER_POP3)
        return serverFail(SERVER_CAUSE_NOT_FOUND, -1);
    int stream = serverConnect(&server, &peer);
    if (stream < 0) return stream;
    if (server.implicitTls && !serverStartTls(stream, &peer)) {
        lineClose(stream);
        return -6;
    }
    char reply[LINE_SIZE];
    if (!lineRecv(stream, reply)) {
        serverFail(serverLineCause(), 0);
        lineClose(stream);
        return -4;
    }
    if (!popIsOK(reply)) {
        lineClose(stream);
        return serverFail(SERVER_CAUSE_REFUSED, -5);
    }
    if (server.startTls && !startTls(stream, &peer)) {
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

// Sends "VERB argument\r\n" (or "argument\r\n" without a verb), made on the
// heap because a password or token from the password command can be far
// longer than a reply line; cleared before it is freed.
static int sendLine(int stream, const char *verb, const char *argument)
{
    size_t size = strlen(verb) + strlen(argument) + 4;
    char *line = (char *)malloc(size);
    if (!line) return 0;
    snprintf(line, size, "%s%s%s\r\n", verb, *verb ? " " : "", argument);
    int sent = lineSend(stream, line);
    explicit_bzero(line, size);
    free(line);
    return sent;
}

// Sends "VERB argument\r\n" and reads the reply into buffer. 1 when the
// command went out whole and was accepted. A refusal counts as a refused
// login.
static int command(int stream, char *buffer, const char *verb, const char *argument)
{
    if (!sendLine(stream, verb, argument) || !lineRecv(stream, buffer)) return serverFail(serverLineCause(), 0);
    return popIsOK(buffer) ? 1 : serverFail(SERVER_CAUSE_LOGIN, 0);
}

// The user name is no longer than any account field, so a USER line that
// does not fit a line buffer is damage and is not sent. The password may be
// far longer: it can come from the password command. The buffer's reply is
// cleared on every way out.
static int popAuth(int stream, const char *user, const char *password)
{
    char buffer[LINE_SIZE];
    if (!isSafeArgument(user) || !isSafeArgument(password)) return serverFail(SERVER_CAUSE_LOGIN, 0);
    if (strlen("USER ") + strlen(user) + 2 >= LINE_SIZE) return serverFail(SERVER_CAUSE_LOGIN, 0);
    int ok = command(stream, buffer, "USER", user) && command(stream, buffer, "PASS", password);
    explicit_bzero(buffer, sizeof buffer);
    return ok;
}

/* OAuth 2.0 */

#define POP_COMMAND_MAX 255       // octets of a command line, CR LF included (RFC 5034)

// A "+ " continuation, or a bare "+": the server asks for more.
static int isContinuation(const char *line)
{
    return line[0] == '+' && (line[1] == ' ' || line[1] == '\r' || line[1] == '\n' || line[1] == '\0');
}

// The initial response goes with AUTH where the line fits in 255 octets,
// else after the server's "+ ". The cases of the answer are: +OK, logged in;
// a continuation, the error challenge of a refused token, which is answered
// as the mechanism says before the server's -ERR; -ERR, refused at once.
static int popAuthSasl(int stream, const SaslLogin *login, const char *user, const char *token)
{
    char reply[LINE_SIZE];
    const char *name = saslName(login->mechanism);
    char *response = saslResponse(login, user, token);
    if (!response) return serverFail(SERVER_CAUSE_LOGIN, 0);
    int ok = 0;
    bool initial = strlen("AUTH ") + strlen(name) + 1 + strlen(response) + 2 <= POP_COMMAND_MAX;
    char verb[32];
    snprintf(verb, sizeof verb, "AUTH %s", name);
    if (initial ? !sendLine(stream, verb, response) : !sendLine(stream, "AUTH", name)) goto lost;
    if (!lineRecv(stream, reply)) goto lost;
    if (!initial) {
        if (!isContinuation(reply)) goto refused;
        if (!sendLine(stream, "", response) || !lineRecv(stream, reply)) goto lost;
    }
    if (popIsOK(reply)) {
        ok = 1;
        goto end;
    }
    if (isContinuation(reply) && (!sendLine(stream, "", saslErrorAnswer(login->mechanism)) || !lineRecv(stream, reply)))
        goto lost;
refused:
    ok = serverFail(SERVER_CAUSE_TOKEN, 0);
    goto end;
lost:
    ok = serverFail(serverLineCause(), 0);
end:
    saslFree(response);
    explicit_bzero(reply, sizeof reply);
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
    char reply[LINE_SIZE];
    if (!lineSend(stream, "STAT\r\n")) return serverFail(serverLineCause(), -1);
    if (!lineRecv(stream, reply)) return serverFail(serverLineCause(), -2);
    if (!popIsOK(reply)) return serverFail(SERVER_CAUSE_NO_COUNT, -3);
    int count = parseCount(reply);
    return count < 0 ? serverFail(SERVER_CAUSE_NO_COUNT, -4) : count;
}

int popQuit(int stream)
{
    char reply[LINE_SIZE];
    if (!lineSend(stream, "QUIT\r\n")) return 0;
    if (!lineRecv(stream, reply)) return 0;
    return popIsOK(reply);
}

/* Answers of many lines */

#define ANSWER_CHUNK 4096   // bytes looked at in one go while reading an answer

// One multi-line answer under way. All of it must come within the deadline
// that began as its command went out, and within POP_ANSWER_MAX bytes: a
// server that trickles or floods an endless answer holds the check no
// longer than one time-out, and no more than one line is ever held.
// What waits on the stream is looked at a chunk at a time, and a chunk's
// bytes are taken once its lines have been read, so that the bytes after
// the answer's end stay on the stream.
struct Answer {
    int stream;
    long long deadline;          // ms on the line transport's clock
    long total;                  // bytes of the answer read so far
    char chunk[ANSWER_CHUNK];    // bytes shown by the stream, not taken yet
    int shown;                   // how many
    int used;                    // of them, read as the answer's
};

// What answerLine read.
enum AnswerPart {
    ANSWER_LINE = 1,        // a line of text
    ANSWER_END = 0,         // the "." line that ends the answer
    ANSWER_FAILED = -1,     // the stream failed or the deadline passed; the cause is recorded
    ANSWER_TOO_LONG = -2,   // the answer went past POP_ANSWER_MAX bytes
};

// The next byte of the answer; a chunk read whole is taken before the next
// is looked at. 1, or 0 with the cause recorded.
static int answerByte(Answer *answer, char *byte)
{
    if (answer->used == answer->shown) {
        if (!lineTake(answer->stream, answer->chunk, answer->shown)) return serverFail(serverLineCause(), 0);
        answer->shown = answer->used = 0;
        int waiting = linePeek(answer->stream, answer->chunk, sizeof answer->chunk, answer->deadline);
        if (!waiting) return serverFail(serverLineCause(), 0);
        answer->shown = waiting;
    }
    *byte = answer->chunk[answer->used++];
    return 1;
}

// One line of the answer. A "." that begins a line is dot-stuffing and is
// taken off; a line that is then only its end (CR LF, or LF) ends the
// answer, whose bytes are taken then. The first room bytes of the line, its
// end included, go to keep; *length tells how long the line was, so a line
// of any length is taken whole or cut, never a failure.
static int answerLine(Answer *answer, char *keep, size_t room, size_t *length)
{
    bool dotted = false;
    char first = 0;   // the first byte after the stuffing dot
    size_t n = 0;
    for (bool lineStart = true;; lineStart = false) {
        char byte = 0;
        if (!answerByte(answer, &byte)) return ANSWER_FAILED;
        if (++answer->total > POP_ANSWER_MAX) return ANSWER_TOO_LONG;
        if (lineStart && byte == '.') {
            dotted = true;
            continue;
        }
        if (n == 0) first = byte;
        if (n < room) keep[n] = byte;
        n++;
        if (byte == '\n') break;
    }
    *length = n;
    if (!dotted || !(n == 1 || (n == 2 && first == '\r'))) return ANSWER_LINE;
    if (!lineTake(answer->stream, answer->chunk, answer->used)) return serverFail(serverLineCause(), ANSWER_FAILED);
    answer->shown = answer->used = 0;
    return ANSWER_END;
}

// Sends the command and reads its status line by the deadline it starts:
// 1 positive, 0 negative, -1 with the cause recorded when the stream failed.
static int startAnswer(int stream, const char *command, Answer *answer)
{
    char reply[LINE_SIZE];
    answer->stream = stream;
    answer->deadline = lineNow() + lineTimeout();
    answer->total = 0;
    answer->shown = answer->used = 0;
    if (!lineSend(stream, command) || !lineRecvBy(stream, reply, answer->deadline))
        return serverFail(serverLineCause(), -1);
    return popIsOK(reply);
}

/* Capabilities */

// 1 when a "SASL mech ..." line of CAPA's answer names the mechanism, 0 when
// it does not, -1 when the line is no SASL line.
static int saslLineNames(const char *line, const char *name)
{
    if (strncasecmp(line, "SASL", 4) != 0 || !strchr(" \t\r\n", line[4]) || !line[4]) return -1;
    size_t length = strlen(name);
    for (const char *p = line + 4; *p;) {
        p += strspn(p, " \t\r\n");
        size_t word = strcspn(p, " \t\r\n");
        if (word == length && strncasecmp(p, name, length) == 0) return 1;
        p += word;
    }
    return 0;
}

// Whether the server offers the SASL mechanism name, by its CAPA answer
// (RFC 2449, RFC 5034). The cases are: a SASL line that names it, offered
// (1); one that does not, not offered (0); CAPA refused, or no SASL line in
// its answer, not known, so offered as far as can be told (1); the stream
// failed or the answer broke its bounds, -1 with the cause recorded.
static int popOffers(int stream, const char *name)
{
    Answer answer;
    int status = startAnswer(stream, "CAPA\r\n", &answer);
    if (status <= 0) return status < 0 ? -1 : 1;
    int offered = 1;
    for (;;) {
        char line[LINE_SIZE];
        size_t length = 0;
        int part = answerLine(&answer, line, sizeof line - 1, &length);
        if (part == ANSWER_END) return offered;
        if (part == ANSWER_FAILED) return -1;
        if (part == ANSWER_TOO_LONG) return serverFail(SERVER_CAUSE_PROTOCOL, -1);
        if (length >= sizeof line) continue;   // cut: not read, so not known from it
        line[length] = '\0';
        int names = saslLineNames(line, name);
        if (names >= 0) offered = names;
    }
}

/* New messages */

// A listing line "n id": the number must be the next message's, the id 1 to
// 70 printable bytes. The id's start and length, or 0.
static int readUidlLine(const char *line, size_t expected, const char **id, size_t *length)
{
    char *end;
    unsigned long number = strtoul(line, &end, 10);
    if (end == line || number != expected || *end != ' ') return 0;
    const char *start = end + 1, *stop = start;
    while (*stop > 0x20 && *stop < 0x7F) stop++;
    if (stop == start || stop - start > 70) return 0;
    *id = start;
    *length = (size_t)(stop - start);
    return 1;
}

// The newest ids are kept in a vector of at most twice keep: each time it
// is full, its older half goes, so an id costs one move at most.
int popUidl(int stream, size_t keep, std::vector<std::string> *ids, size_t *first)
{
    ids->clear();
    *first = 0;
    Answer answer;
    int status = startAnswer(stream, "UIDL\r\n", &answer);
    if (status <= 0) return status;
    size_t listed = 0;
    for (;;) {
        char line[LINE_SIZE];
        size_t length = 0;
        const char *id;
        size_t idLength;
        int part = answerLine(&answer, line, sizeof line - 1, &length);
        if (part == ANSWER_END) break;
        if (part == ANSWER_LINE && length < sizeof line) line[length] = '\0';
        if (part != ANSWER_LINE || length >= sizeof line || !readUidlLine(line, listed + 1, &id, &idLength)) {
            ids->clear();
            return part == ANSWER_FAILED ? -1 : -2;   // the rest of the listing would be read as replies
        }
        listed++;
        if (keep == 0) continue;
        ids->emplace_back(id, idLength);
        if (ids->size() == 2 * keep) ids->erase(ids->begin(), ids->begin() + (long)keep);
    }
    if (ids->size() > keep) ids->erase(ids->begin(), ids->end() - (long)keep);
    *first = listed - ids->size();
    return 1;
}

long popTop(int stream, int number, char *block, size_t size)
{
    char command[32];
    snprintf(command, sizeof command, "TOP %d 0\r\n", number);
    Answer answer;
    int status = startAnswer(stream, command, &answer);
    if (status <= 0) return status;
    size_t kept = 0;
    for (;;) {
        size_t length = 0;
        int part = answerLine(&answer, block + kept, size - kept, &length);
        if (part == ANSWER_END) return (long)kept;
        if (part != ANSWER_LINE) return part;
        kept += length < size - kept ? length : size - kept;
    }
}

/* One check */

// A failure after the greeting closes the connection without QUIT; nothing is
// ever marked for deletion, so the maildrop stays as it was either way.
int popCheck(const char *host, const char *user, const char *password)
{
    return popCheckThen(host, user, password, SASL_NONE, nullptr, nullptr);
}

int popCheckWith(const char *host, const char *user, const char *secret, int mechanism)
{
    return popCheckThen(host, user, secret, mechanism, nullptr, nullptr);
}

// OAuth 2.0 sends a bearer token that anyone who reads it may use, so it
// never goes over a host in clear text: that check ends before connecting.
// Nor does it go to a server whose capabilities say it does not take the
// mechanism: that check ends after CAPA.
int popCheckThen(const char *host, const char *user, const char *secret, int mechanism, PopStep after,
                 void *context)
{
    serverClearCause();
    ServerAddress server;
    SaslLogin login = {mechanism, nullptr, 0};
    if (mechanism != SASL_NONE && serverParseHost(host, &server)) {
        if (!server.implicitTls && !server.startTls) return serverFail(SERVER_CAUSE_NEEDS_TLS, -2);
        login.host = server.name;
        login.port = server.port;
    }
    int stream = popConn(host);
    if (stream < 0) return -1;
    int offered = mechanism == SASL_NONE ? 1 : popOffers(stream, saslName(mechanism));
    if (offered != 1) {
        lineClose(stream);
        int unoffered = mechanism == SASL_XOAUTH2 ? SERVER_CAUSE_NO_XOAUTH2 : SERVER_CAUSE_NO_OAUTHBEARER;
        if (offered == 0) serverFail(unoffered, 0);
        return -2;
    }
    int authenticated = mechanism == SASL_NONE ? popAuth(stream, user, secret)
                                               : popAuthSasl(stream, &login, user, secret);
    if (authenticated != 1) {
        lineClose(stream);
        return -2;
    }
    int count = popStat(stream);
    if (count < 0) {
        lineClose(stream);
        return -3;
    }
    int went = after ? after(stream, count, context) : 1;
    if (went < 0) {
        lineClose(stream);   // the step recorded why
        return -1;
    }
    if (went == 0) {
        lineClose(stream);
        serverClearCause();
        return count;
    }
    popQuit(stream);   // the count stands whatever QUIT gives
    lineClose(stream);
    serverClearCause();
    return count;
}
