// The IMAP session over the line transport. A check connects, puts TLS in
// place (at once for imaps://, after STARTTLS for imap://), logs in, opens the
// mailbox with EXAMINE, which changes no flag, counts the messages without
// \Seen and logs out. No message body is ever fetched and nothing is stored.
//
// Every command waits for its tagged completion within one phase deadline
// (the line transport's time-out); untagged data may come in any order
// before it and is read for what matters: capabilities, counts, notices and
// BYE. The server's text is never shown.
#include "mailwatch/imap.h"

#include "mailwatch/line.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define IMAP_COMMAND_SIZE 1024   // one command line: the longest is LOGIN with two quoted strings
#define IMAP_QUOTED_MAX   400    // bytes of a LOGIN argument sent quoted; longer ones go as literals
#define IMAP_TAIL         24     // bytes of a line's end kept to find a literal's "{n}"

static unsigned idleRenewMs = IMAP_IDLE_RENEW;        // ms in IDLE before it is sent anew; tests shorten it

/* Host */

int imapIsHost(const char *host)
{
    return serverProtocolOf(host) == SERVER_IMAP;
}

static const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of bytes into out, padded when asked (modified UTF-7 has no padding
// and writes ',' for '/'). The length written, or -1 when out is too small.
static int base64(const unsigned char *bytes, int count, char *out, int size, bool imapUtf7)
{
    int n = 0;
    for (int i = 0; i < count; i += 3) {
        unsigned v = (unsigned)bytes[i] << 16;
        int have = count - i < 3 ? count - i : 3;
        if (have > 1) v |= (unsigned)bytes[i + 1] << 8;
        if (have > 2) v |= bytes[i + 2];
        char quad[4];
        for (int k = 0; k < 4; k++) {
            char c = BASE64[(v >> (18 - 6 * k)) & 63];
            quad[k] = imapUtf7 && c == '/' ? ',' : c;
        }
        int emit = imapUtf7 ? have + 1 : 4;
        if (!imapUtf7) for (int k = have + 1; k < 4; k++) quad[k] = '=';
        if (n + emit >= size) return -1;
        memcpy(out + n, quad, (size_t)emit);
        n += emit;
    }
    out[n] = '\0';
    return n;
}

// The next code point of UTF-8 text, moving p on; -1 for bytes that are no
// UTF-8 (overlong forms, surrogates and values beyond U+10FFFF included).
static long nextCodePoint(const unsigned char **p)
{
    const unsigned char *s = *p;
    int extra;
    long c;
    long least;
    if (s[0] < 0x80) { *p = s + 1; return s[0]; }
    if ((s[0] & 0xE0) == 0xC0) { extra = 1; c = s[0] & 0x1F; least = 0x80; }
    else if ((s[0] & 0xF0) == 0xE0) { extra = 2; c = s[0] & 0x0F; least = 0x800; }
    else if ((s[0] & 0xF8) == 0xF0) { extra = 3; c = s[0] & 0x07; least = 0x10000; }
    else return -1;
    for (int i = 1; i <= extra; i++) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    *p = s + extra + 1;
    return c;
}

// Modified UTF-7: printable ASCII stands for itself, "&" is written "&-", and
// every run of other characters goes as its UTF-16 in base64 between "&"
// and "-".
static int modifiedUtf7(const char *utf8, char *out, int size)
{
    const unsigned char *p = (const unsigned char *)utf8;
    int n = 0;
    while (*p) {
        if (*p >= 0x20 && *p <= 0x7E) {
            const char *plain = *p == '&' ? "&-" : nullptr;
            int need = plain ? 2 : 1;
            if (n + need >= size) return 0;
            if (plain) memcpy(out + n, plain, 2);
            else out[n] = (char)*p;
            n += need;
            p++;
            continue;
        }
        unsigned char units[IMAP_MAILBOX_SIZE];
        int count = 0;
        while (*p && !(*p >= 0x20 && *p <= 0x7E)) {
            long c = nextCodePoint(&p);
            if (c < 0 || c < 0x20 || count + 4 > (int)sizeof units) return 0;
            if (c >= 0x10000) {
                long v = c - 0x10000;
                long high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
                units[count++] = (unsigned char)(high >> 8);
                units[count++] = (unsigned char)high;
                units[count++] = (unsigned char)(low >> 8);
                units[count++] = (unsigned char)low;
            } else {
                units[count++] = (unsigned char)(c >> 8);
                units[count++] = (unsigned char)c;
            }
        }
        if (n + 1 >= size) return 0;
        out[n++] = '&';
        int written = base64(units, count, out + n, size - n, true);
        if (written < 0 || n + written + 1 >= size) return 0;
        n += written;
        out[n++] = '-';
    }
    out[n] = '\0';
    return 1;
}

// The server part is the one rule of every host; the mailbox is INBOX unless
// named, and goes out in modified UTF-7.
int imapParseHost(const char *host, ImapAddress *address)
{
    memset(address, 0, sizeof *address);
    if (!serverParseHost(host, address) || address->protocol != SERVER_IMAP) return 0;
    return modifiedUtf7(address->path[0] ? address->path : "INBOX", address->mailbox, sizeof address->mailbox);
}

/* Response reader */

struct Reading {
    ImapResponse *response;
    const ImapHooks *hooks;     // null for none
    long total;                 // bytes taken for this response so far
    bool quoted;                // inside a quoted string
    bool escaped;               // the last byte was a backslash inside one
    bool inToken;               // the last byte belonged to an atom or a string
    bool digits;                // the token under way is a number so far
    unsigned long long value;   // its value, held at ULLONG_MAX / 10 and more once that large
    char tail[IMAP_TAIL];       // the last bytes of the line under way
    int tailLength;
};

static void keepByte(Reading *r, char byte)
{
    ImapResponse *response = r->response;
    if (response->length < IMAP_KEEP) response->text[response->length++] = byte;
}

// A token that ends as a number goes to the number hook, so that a long
// SEARCH answer can be read whole although only its beginning is kept.
static void endToken(Reading *r)
{
    const ImapHooks *hooks = r->hooks;
    if (r->inToken && r->digits && hooks && hooks->number) hooks->number(hooks->context, r->response, r->value);
    r->digits = false;
}

// Tokens are counted over the whole response, so that a long SEARCH answer
// is counted although only its beginning is kept. Parentheses and brackets
// separate tokens; a quoted string is one token whatever it holds.
static void countByte(Reading *r, char byte)
{
    if (r->quoted) {
        if (r->escaped) r->escaped = false;
        else if (byte == '\\') r->escaped = true;
        else if (byte == '"') r->quoted = false;
        return;
    }
    bool separator = byte == ' ' || byte == '(' || byte == ')' || byte == '[' || byte == ']';
    if (separator) endToken(r);
    if (!separator && !r->inToken) {
        r->response->tokens++;
        r->digits = true;
        r->value = 0;
    }
    r->inToken = !separator;
    if (!separator && r->digits) {
        if (!isdigit((unsigned char)byte)) r->digits = false;
        else if (r->value < ULLONG_MAX / 10) r->value = r->value * 10 + (unsigned)(byte - '0');
    }
    if (byte == '"') r->quoted = true;
}

// The size of the literal that the line's last bytes announce, "{n}" (or the
// client form "{n+}"), or -1 when they announce none.
static long literalSize(const Reading *r)
{
    int end = r->tailLength;
    if (end < 3 || r->tail[end - 1] != '}' || r->quoted) return -1;
    int i = end - 2;
    if (r->tail[i] == '+') i--;
    long size = 0, scale = 1;
    int digits = 0;
    for (; i >= 0 && isdigit((unsigned char)r->tail[i]); i--, digits++) {
        if (digits >= 9) return IMAP_RESPONSE_MAX + 1L;   // larger than any bound
        size += (r->tail[i] - '0') * scale;
        scale *= 10;
    }
    if (digits == 0 || i < 0 || r->tail[i] != '{') return -1;
    return size;
}

// One line up to its LF (a CR before it is dropped). 0 when the source ends
// or the response grows past its bound.
static int readLine(ImapGetByte get, void *source, Reading *r)
{
    r->tailLength = 0;
    bool cr = false;
    for (;;) {
        char byte;
        if (!get(source, &byte)) return 0;
        if (++r->total > (r->hooks && r->hooks->number ? IMAP_COUNTED_MAX : IMAP_RESPONSE_MAX)) return 0;
        if (byte == '\n') {
            endToken(r);
            return 1;
        }
        if (cr) {   // a CR not followed by LF is an ordinary byte
            keepByte(r, '\r');
            countByte(r, '\r');
        }
        cr = byte == '\r';
        if (cr) continue;
        keepByte(r, byte);
        countByte(r, byte);
        if (r->tailLength == IMAP_TAIL) {
            memmove(r->tail, r->tail + 1, IMAP_TAIL - 1);
            r->tailLength--;
        }
        r->tail[r->tailLength++] = byte;
    }
}

// The cases at each line's end are: no literal announced, the response is
// whole; a literal within the bound, its bytes are taken unread and the
// response goes on with the next line; a literal past the bound, no
// response, before a byte of it is read.
int imapReadResponse(ImapGetByte get, void *source, ImapResponse *response)
{
    return imapReadHooked(get, source, response, nullptr);
}

int imapReadHooked(ImapGetByte get, void *source, ImapResponse *response, const ImapHooks *hooks)
{
    Reading r;
    memset(&r, 0, sizeof r);
    r.response = response;
    r.hooks = hooks;
    response->length = 0;
    response->tokens = 0;
    response->text[0] = '\0';
    for (;;) {
        if (!readLine(get, source, &r)) return 0;
        response->text[response->length] = '\0';
        long size = literalSize(&r);
        if (size < 0) return 1;
        if (hooks && hooks->literal) {
            if (!hooks->literal(hooks->context, response, size, get, source)) return 0;
        } else {
            if (size > IMAP_RESPONSE_MAX - r.total) return 0;
            for (long i = 0; i < size; i++) {
                char byte;
                if (!get(source, &byte)) return 0;
            }
            r.total += size;
        }
        r.inToken = true;   // the literal is the token its "{n}" began
        r.digits = false;
    }
}

/* Reading responses */

// The token at *p (an atom, a number or a quoted string, unquoted) into out;
// p moves past it and the spaces behind. 0 at the end of the text or at a
// parenthesis or bracket, which callers step over themselves.
static int nextToken(const char **p, char *out, size_t size)
{
    const char *s = *p;
    size_t n = 0;
    if (*s == '"') {
        for (s++; *s && *s != '"'; s++) {
            if (*s == '\\' && s[1]) s++;
            if (n + 1 < size) out[n++] = *s;
        }
        if (*s == '"') s++;
    } else {
        for (; *s && !strchr(" ()[]", *s); s++)
            if (n + 1 < size) out[n++] = *s;
        if (s == *p) return 0;
    }
    out[n] = '\0';
    while (*s == ' ') s++;
    *p = s;
    return 1;
}

static int isWord(const char *token, const char *word)
{
    return strcasecmp(token, word) == 0;
}

// Capability names from p up to the end of the text or a closing bracket.
static void readCapabilities(ImapSession *session, const char *p)
{
    char name[64];
    session->caps = 0;
    session->capsSeen = 1;
    while (nextToken(&p, name, sizeof name)) {
        if (isWord(name, "STARTTLS")) session->caps |= IMAP_CAP_STARTTLS;
        else if (isWord(name, "LOGINDISABLED")) session->caps |= IMAP_CAP_LOGINDISABLED;
        else if (isWord(name, "AUTH=PLAIN")) session->caps |= IMAP_CAP_AUTH_PLAIN;
        else if (isWord(name, "SASL-IR")) session->caps |= IMAP_CAP_SASL_IR;
        else if (isWord(name, "IDLE")) session->caps |= IMAP_CAP_IDLE;
        else if (isWord(name, "ESEARCH")) session->caps |= IMAP_CAP_ESEARCH;
    }
}

// A status response ("OK", "NO", "BAD", "BYE", "PREAUTH" and its text) may
// carry "[CAPABILITY ...]"; the text p points behind the status word.
static void readStatusCode(ImapSession *session, const char *p)
{
    if (*p != '[') return;
    p++;
    char code[32], number[32];
    if (!nextToken(&p, code, sizeof code)) return;
    if (isWord(code, "CAPABILITY")) {
        readCapabilities(session, p);
    } else if ((isWord(code, "UIDVALIDITY") || isWord(code, "UIDNEXT")) && nextToken(&p, number, sizeof number) &&
               isdigit((unsigned char)number[0])) {
        unsigned long value = strtoul(number, nullptr, 10);
        if (value > 0xFFFFFFFFul) value = 0;   // no UID is that large: as if none were given
        if (isWord(code, "UIDVALIDITY")) session->uidValidity = value;
        else session->uidNext = value;
    }
}

// "COUNT n" within an ESEARCH answer.
static long readEsearchCount(const char *p)
{
    char token[64];
    for (;;) {
        while (*p == '(' || *p == ')' || *p == ' ') p++;
        if (!nextToken(&p, token, sizeof token)) return -1;
        if (isWord(token, "COUNT") && nextToken(&p, token, sizeof token))
            return isdigit((unsigned char)token[0]) ? strtol(token, nullptr, 10) : -1;
    }
}

// Untagged data, "* " and what follows. The cases that matter are: status
// responses (BYE ends the session; any may carry capabilities), CAPABILITY,
// a search's answer, and the notices of a change in the mailbox. Everything
// else (FLAGS, LIST, RECENT, ...) is read and left.
static void readUntagged(ImapSession *session, const ImapResponse *response)
{
    const char *p = response->text + 2;
    char word[64];
    if (!nextToken(&p, word, sizeof word)) return;
    if (isWord(word, "BYE")) {
        session->bye = 1;
    } else if (isWord(word, "OK") || isWord(word, "NO") || isWord(word, "BAD")) {
        readStatusCode(session, p);
    } else if (isWord(word, "PREAUTH")) {
        // Only the greeting may say so (imapGreeting reads it there); later
        // it would skip the login, so the session ends instead.
        session->outOfPlace = 1;
        session->bye = 1;
    } else if (isWord(word, "CAPABILITY")) {
        readCapabilities(session, p);
    } else if (isWord(word, "SEARCH")) {
        session->unseen = response->tokens - 2;   // "*", "SEARCH", then one number each
    } else if (isWord(word, "ESEARCH")) {
        long count = readEsearchCount(p);
        if (count >= 0) session->unseen = count;
    } else if (isdigit((unsigned char)word[0]) && nextToken(&p, word, sizeof word)) {
        if (isWord(word, "EXISTS") || isWord(word, "EXPUNGE") || isWord(word, "FETCH"))
            session->notices++;
    }
}

static int sessionByte(void *source, char *byte)
{
    ImapSession *session = (ImapSession *)source;
    return lineGetByte(session->stream, byte, session->deadline);
}

static int readOne(ImapSession *session, ImapResponse *response)
{
    return imapReadHooked(sessionByte, session, response, session->hooks);
}

// How the command under way ended.
enum Completion {
    DONE_FAILED = 0,   // no answer in time, the stream ended, BYE, another tag, or a bound
    DONE_OK,
    DONE_NO,
    DONE_BAD,
    DONE_CONTINUE      // the server asks for more ("+"), where the caller allows it
};

// Reads untagged data until the command's tagged completion. A tag that is
// not the command's, or a continuation the command did not ask for, fails
// it: the two sides no longer agree on what is being answered.
static int awaitCompletion(ImapSession *session, bool continuationAllowed)
{
    static thread_local ImapResponse response;
    for (;;) {
        if (!readOne(session, &response)) return DONE_FAILED;
        const char *text = response.text;
        if (text[0] == '*' && text[1] == ' ') {
            readUntagged(session, &response);
            if (session->bye) return DONE_FAILED;
            continue;
        }
        if (text[0] == '+') return continuationAllowed ? DONE_CONTINUE : DONE_FAILED;
        size_t tagLength = strlen(session->tag);
        if (strncmp(text, session->tag, tagLength) != 0 || text[tagLength] != ' ') return DONE_FAILED;
        const char *p = text + tagLength + 1;
        char status[16];
        if (!nextToken(&p, status, sizeof status)) return DONE_FAILED;
        if (isWord(status, "OK")) {
            readStatusCode(session, p);
            return DONE_OK;
        }
        session->refused = isWord(status, "NO") || isWord(status, "BAD");
        if (isWord(status, "NO")) return DONE_NO;
        if (isWord(status, "BAD")) return DONE_BAD;
        return DONE_FAILED;
    }
}

/* Sending */

static void startPhase(ImapSession *session)
{
    session->deadline = lineNow() + lineTimeout();
}

// Sends "tag command\r\n" with a new tag; the phase deadline starts anew.
static int sendCommand(ImapSession *session, const char *command)
{
    session->refused = 0;
    char line[IMAP_COMMAND_SIZE];
    snprintf(session->tag, sizeof session->tag, "a%u", ++session->tagNumber);
    int length = snprintf(line, sizeof line, "%s %s\r\n", session->tag, command);
    startPhase(session);
    if (length < 0 || length >= (int)sizeof line) return 0;
    int sent = lineSend(session->stream, line);
    explicit_bzero(line, sizeof line);
    return sent;
}

static int simpleCommand(ImapSession *session, const char *command)
{
    if (!sendCommand(session, command)) return DONE_FAILED;
    return awaitCompletion(session, false);
}

// A quoted string holds any printable ASCII, with '"' and '\' escaped; the
// cases that need a literal are every other byte (CR, LF and 8-bit bytes
// above all), which no quoting can carry.
static int quotable(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p < 0x20 || *p > 0x7E) return 0;
    return 1;
}

static int appendQuoted(char *out, size_t size, const char *text)
{
    size_t n = strlen(out);
    if (n + 1 >= size) return 0;
    out[n++] = '"';
    for (const char *p = text; *p; p++) {
        if (n + 3 >= size) return 0;
        if (*p == '"' || *p == '\\') out[n++] = '\\';
        out[n++] = *p;
    }
    out[n++] = '"';
    out[n] = '\0';
    return 1;
}


/* Session steps */

void imapBegin(ImapSession *session, int stream)
{
    memset(session, 0, sizeof *session);
    session->stream = stream;
    session->unseen = -1;
}

// The greeting is untagged: "* OK", or "* PREAUTH" for a session that is
// logged in already; "* BYE" and anything else refuse the session.
int imapGreeting(ImapSession *session)
{
    static thread_local ImapResponse response;
    startPhase(session);
    if (!readOne(session, &response)) return 0;
    if (strncmp(response.text, "* ", 2) != 0) return 0;
    const char *p = response.text + 2;
    char word[16];
    if (!nextToken(&p, word, sizeof word)) return 0;
    if (isWord(word, "PREAUTH")) {
        session->preauth = 1;
        readStatusCode(session, p);
        return 1;
    }
    readUntagged(session, &response);
    return isWord(word, "OK");
}

int imapCapability(ImapSession *session)
{
    session->capsSeen = 0;
    return simpleCommand(session, "CAPABILITY") == DONE_OK && session->capsSeen;
}

// Sends "tag verb argument\r\n" with a new tag, made on the heap: a
// password or token from the password command can be many kilobytes.
static int sendLongCommand(ImapSession *session, const char *verb, const char *argument)
{
    session->refused = 0;
    snprintf(session->tag, sizeof session->tag, "a%u", ++session->tagNumber);
    size_t size = strlen(session->tag) + strlen(verb) + strlen(argument) + 5;
    char *line = (char *)malloc(size);
    startPhase(session);
    if (!line) return 0;
    snprintf(line, size, "%s %s %s\r\n", session->tag, verb, argument);
    int sent = lineSend(session->stream, line);
    explicit_bzero(line, size);
    free(line);
    return sent;
}

// Sends "text\r\n", a response to the server's "+", cleared after.
static int sendResponse(ImapSession *session, const char *text)
{
    size_t size = strlen(text) + 3;
    char *line = (char *)malloc(size);
    if (!line) return 0;
    snprintf(line, size, "%s\r\n", text);
    int sent = lineSend(session->stream, line);
    explicit_bzero(line, size);
    free(line);
    return sent;
}

// AUTHENTICATE mechanism with response: sent with the command where the
// server takes an initial response, else after its "+". The completion, or
// DONE_CONTINUE when the server answered the response with another "+".
static int authenticate(ImapSession *session, const char *mechanism, const char *response)
{
    char verb[64];
    snprintf(verb, sizeof verb, "AUTHENTICATE %s", mechanism);
    if (session->caps & IMAP_CAP_SASL_IR) {
        if (!sendLongCommand(session, verb, response)) return DONE_FAILED;
        return awaitCompletion(session, true);
    }
    if (!sendCommand(session, verb)) return DONE_FAILED;
    int done = awaitCompletion(session, true);
    if (done != DONE_CONTINUE) return done;
    if (!sendResponse(session, response)) return DONE_FAILED;
    return awaitCompletion(session, true);
}

// AUTHENTICATE PLAIN: "\0user\0password" in base64. A "+" after the
// response is no part of PLAIN: it fails the login.
static int authenticatePlain(ImapSession *session, const char *user, const char *password)
{
    size_t userLength = strlen(user), passwordLength = strlen(password);
    size_t plainLength = userLength + passwordLength + 2;
    size_t encodedSize = (plainLength + 2) / 3 * 4 + 1;
    unsigned char *plain = (unsigned char *)malloc(plainLength);
    char *encoded = (char *)malloc(encodedSize);
    int done = DONE_FAILED;
    if (plain && encoded) {
        plain[0] = '\0';
        memcpy(plain + 1, user, userLength);
        plain[1 + userLength] = '\0';
        memcpy(plain + 2 + userLength, password, passwordLength);
        saslBase64(plain, plainLength, encoded, encodedSize);
        done = authenticate(session, "PLAIN", encoded);
        explicit_bzero(encoded, encodedSize);
        explicit_bzero(plain, plainLength);
    }
    free(encoded);
    free(plain);
    return done == DONE_OK;
}

// An OAuth 2.0 login. The cases of the answer are: OK, logged in; a "+",
// the error challenge of a refused token, answered as the mechanism says
// before the server's NO; NO or BAD, refused. Either refusal is the token's.
static int authenticateOAuth(ImapSession *session, const SaslLogin *login, const char *user, const char *token)
{
    char *response = saslResponse(login, user, token);
    if (!response) {
        session->refused = 1;
        return 0;
    }
    int done = authenticate(session, saslName(login->mechanism), response);
    saslFree(response);
    if (done == DONE_CONTINUE) {
        if (!sendResponse(session, saslErrorAnswer(login->mechanism))) return 0;
        done = awaitCompletion(session, false);
        session->refused = 1;
    }
    return done == DONE_OK;
}

// Sends what the command has gathered so far: the first piece with the tag,
// later ones (behind a literal) as they are.
static int sendPiece(ImapSession *session, char *piece, bool *tagged)
{
    int sent;
    if (*tagged) {
        strcat(piece, "\r\n");
        sent = lineSend(session->stream, piece);
    } else {
        sent = sendCommand(session, piece);
    }
    *tagged = true;
    piece[0] = '\0';
    return sent;
}

// LOGIN with each argument quoted, or sent as a literal when it holds a byte
// no quoted string may carry: the command then goes in pieces, each literal
// only after the server's "+". Either way an argument is one string to the
// server, whatever bytes it holds.
static int login(ImapSession *session, const char *user, const char *password)
{
    const char *arguments[2] = {user, password};
    char piece[IMAP_COMMAND_SIZE] = "LOGIN";
    bool tagged = false;
    int done = DONE_FAILED;
    for (int i = 0; i < 2; i++) {
        strcat(piece, " ");
        if (quotable(arguments[i]) && strlen(arguments[i]) < IMAP_QUOTED_MAX) {
            if (!appendQuoted(piece, sizeof piece, arguments[i])) goto end;
            continue;
        }
        size_t length = strlen(piece);
        snprintf(piece + length, sizeof piece - length, "{%zu}", strlen(arguments[i]));
        if (!sendPiece(session, piece, &tagged)) goto end;
        if (awaitCompletion(session, true) != DONE_CONTINUE) goto end;
        if (!lineSend(session->stream, arguments[i])) goto end;
    }
    if (sendPiece(session, piece, &tagged)) done = awaitCompletion(session, false);
end:
    explicit_bzero(piece, sizeof piece);
    return done == DONE_OK;
}

// The cases are: logged in by the greeting already; OAuth 2.0 where the
// account asks for it (oauth not null); AUTHENTICATE PLAIN where offered;
// LOGIN unless the server has disabled it. The capabilities can change with
// the login, so they are asked again unless the answer brought them.
static int logIn(ImapSession *session, const SaslLogin *oauth, const char *user, const char *password)
{
    if (session->preauth) return 1;
    session->capsSeen = 0;
    int done;
    if (oauth) done = authenticateOAuth(session, oauth, user, password);
    else if (session->caps & IMAP_CAP_AUTH_PLAIN) done = authenticatePlain(session, user, password);
    else if (session->caps & IMAP_CAP_LOGINDISABLED) done = 0;
    else done = login(session, user, password);
    if (!done) return 0;
    return session->capsSeen || imapCapability(session);
}

// EXAMINE, never SELECT: the mailbox opens read-only, so neither the check
// nor the server on its behalf can change a flag (not even \Recent).
static int examine(ImapSession *session, const char *mailbox)
{
    char command[IMAP_COMMAND_SIZE] = "EXAMINE ";
    if (!appendQuoted(command, sizeof command, mailbox)) return 0;
    return simpleCommand(session, command) == DONE_OK;
}

// With ESEARCH the server answers the count alone, whatever the mailbox
// holds; without it the answer lists every unseen message's number and the
// reader counts them.
long imapUnseen(ImapSession *session)
{
    bool counted = session->caps & IMAP_CAP_ESEARCH;
    session->unseen = -1;
    if (simpleCommand(session, counted ? "SEARCH RETURN (COUNT) UNSEEN" : "SEARCH UNSEEN") != DONE_OK)
        return -1;
    return session->unseen >= 0 ? session->unseen : counted ? -1 : 0;
}

// The answer does not matter: the count stands.
void imapLogout(ImapSession *session)
{
    if (!session->bye) simpleCommand(session, "LOGOUT");
}

/* New messages */

#define HEADER_KEEP  (64 * 1024)          // bytes kept of one header block; the rest is read and dropped
#define LITERAL_MAX  (16L * 1024 * 1024)  // bytes of one literal read at most: a larger one fails

struct NewsReading {
    ImapNews *news;
    unsigned long firstUid;   // UIDs below it are not new ("n:*" always holds the last message)
    int named;                // header blocks wanted
};

static int isSearchAnswer(const ImapResponse *sofar)
{
    return strncasecmp(sofar->text, "* SEARCH ", 9) == 0;
}

// Keeps the highest UIDs in uids, highest first: one insertion per number,
// over at most IMAP_NEW_NAMED places.
static void keepNewest(ImapNews *news, unsigned long uid, int named)
{
    int limit = named > 0 ? named : 1;
    if (news->listed == limit && uid <= news->uids[limit - 1]) return;
    int i = news->listed < limit ? news->listed++ : limit - 1;
    for (; i > 0 && news->uids[i - 1] < uid; i--) news->uids[i] = news->uids[i - 1];
    news->uids[i] = uid;
}

// Every number of a SEARCH answer is a UID; the answer is read whole however
// long it is, and only what the notice needs is kept.
static void searchNumber(void *context, const ImapResponse *sofar, unsigned long long value)
{
    NewsReading *reading = (NewsReading *)context;
    if (!isSearchAnswer(sofar) || value < reading->firstUid || value > 0xFFFFFFFFull) return;
    ImapNews *news = reading->news;
    news->count++;
    if (value > news->highest) news->highest = (unsigned long)value;
    keepNewest(news, (unsigned long)value, reading->named);
}

// The UID of a FETCH answer kept so far: "* n FETCH (... UID u ...".
static unsigned long fetchedUid(const ImapResponse *sofar)
{
    for (const char *p = strcasestr(sofar->text, "UID "); p; p = strcasestr(p + 4, "UID "))
        if (p > sofar->text && (p[-1] == ' ' || p[-1] == '(')) return strtoul(p + 4, nullptr, 10);
    return 0;
}

static int readLiteral(ImapGetByte get, void *source, long size, char *keep, size_t *kept)
{
    for (long i = 0; i < size; i++) {
        char byte;
        if (!get(source, &byte)) return 0;
        if (keep && *kept < HEADER_KEEP) keep[(*kept)++] = byte;
    }
    return 1;
}

// A header block for a UID asked for is kept, cut at HEADER_KEEP; any other
// literal is read and dropped.
static int fetchLiteral(void *context, const ImapResponse *sofar, long size, ImapGetByte get, void *source)
{
    NewsReading *reading = (NewsReading *)context;
    ImapNews *news = reading->news;
    if (size > LITERAL_MAX) return 0;
    unsigned long uid = fetchedUid(sofar);
    for (int i = 0; i < news->listed; i++) {
        if (news->uids[i] != uid || news->blocks[i]) continue;
        char *block = (char *)malloc(HEADER_KEEP);
        size_t kept = 0;
        if (block && !readLiteral(get, source, size, block, &kept)) {
            free(block);
            return 0;
        }
        news->blocks[i] = block;
        news->sizes[i] = block ? kept : 0;
        return block ? 1 : readLiteral(get, source, size, nullptr, &kept);
    }
    size_t ignored = 0;
    return readLiteral(get, source, size, nullptr, &ignored);
}

// "UID n:*" always matches the mailbox's last message, even below n: the
// search hook leaves out UIDs below firstUid.
static int searchSince(ImapSession *session, NewsReading *reading)
{
    char command[64];
    snprintf(command, sizeof command, "UID SEARCH UNSEEN UID %lu:*", reading->firstUid);
    ImapHooks hooks = {reading, searchNumber, nullptr};
    session->hooks = &hooks;
    int done = simpleCommand(session, command);
    session->hooks = nullptr;
    return done == DONE_OK;
}

// One command for all the blocks. BODY.PEEK never sets \Seen, and the
// mailbox is open with EXAMINE anyway.
static int fetchHeaders(ImapSession *session, NewsReading *reading)
{
    ImapNews *news = reading->news;
    int want = news->listed < reading->named ? news->listed : reading->named;
    if (want <= 0) return 1;
    char command[IMAP_COMMAND_SIZE] = "UID FETCH ";
    for (int i = 0; i < want; i++) {
        size_t n = strlen(command);
        snprintf(command + n, sizeof command - n, "%s%lu", i ? "," : "", news->uids[i]);
    }
    strcat(command, " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])");
    news->fetches = want;
    ImapHooks hooks = {reading, nullptr, fetchLiteral};
    session->hooks = &hooks;
    int done = simpleCommand(session, command);
    session->hooks = nullptr;
    return done == DONE_OK;
}

int imapNewSince(ImapSession *session, unsigned long firstUid, int named, ImapNews *news)
{
    memset(news, 0, sizeof *news);
    if (named < 0) named = 0;
    if (named > IMAP_NEW_NAMED) named = IMAP_NEW_NAMED;
    NewsReading reading = {news, firstUid ? firstUid : 1, named};
    if (!searchSince(session, &reading)) return 0;
    if (news->listed > named) news->listed = named;
    if (!news->count || !named) {
        news->listed = 0;
        return 1;
    }
    return fetchHeaders(session, &reading);
}

void imapNewsFree(ImapNews *news)
{
    for (int i = 0; i < IMAP_NEW_NAMED; i++) {
        free(news->blocks[i]);
        news->blocks[i] = nullptr;
    }
}

/* One check */

// Why a step failed that the server did not refuse: it said BYE, or the
// stream failed or ran out of time.
static int streamCause(const ImapSession *session)
{
    if (session->outOfPlace) return SERVER_CAUSE_PROTOCOL;
    return session->bye ? SERVER_CAUSE_CLOSED : serverLineCause();
}

// A step's failure result, unless the server broke the protocol, which
// ends the session whatever step it came in: -1, as a broken connection.
static int stepResult(const ImapSession *session, int result)
{
    return session->outOfPlace ? -1 : result;
}

// Nothing said in clear text may count once TLS is in place: capabilities,
// a PREAUTH, counts and notices alike could have been put there by anyone
// on the way. Only the stream and the tag numbers carry over.
static void forgetClearText(ImapSession *session)
{
    unsigned tagNumber = session->tagNumber;
    imapBegin(session, session->stream);
    session->tagNumber = tagNumber;
}

// Closes the stream of a session that cannot go on and records why: -1.
static int abandon(int stream, int cause)
{
    lineClose(stream);
    return serverFail(cause, -1);
}

// The server must offer STARTTLS and accept it; what it said before TLS,
// capabilities included, is forgotten and asked for again over the
// protected stream. The stream, or -1 with the cause recorded.
static int startTls(ImapSession *session, const ServerPeer *peer)
{
    int stream = session->stream;
    if (!(session->caps & IMAP_CAP_STARTTLS) || session->preauth) return abandon(stream, SERVER_CAUSE_TLS_NO_STLS);
    if (simpleCommand(session, "STARTTLS") != DONE_OK)
        return abandon(stream, session->refused ? SERVER_CAUSE_TLS_NO_STLS : streamCause(session));
    forgetClearText(session);
    if (!serverStartTls(stream, peer)) return abandon(stream, serverLastCause());
    if (!imapCapability(session)) return abandon(stream, streamCause(session));
    return stream;
}

// Connect, TLS, greeting, capabilities: the stream ready for the login, or
// -1 with the cause recorded. For imap:// nothing but CAPABILITY and
// STARTTLS goes out before TLS is in place.
static int openSession(const ImapAddress *address, ImapSession *session)
{
    ServerPeer peer;
    int stream = serverConnect(address, &peer);
    imapBegin(session, stream);
    if (stream < 0) return -1;
    if (address->implicitTls && !serverStartTls(stream, &peer)) return abandon(stream, serverLastCause());
    if (!imapGreeting(session)) return abandon(stream, streamCause(session));
    if (address->implicitTls) {
        if (!session->capsSeen && !imapCapability(session)) return abandon(stream, streamCause(session));
        return stream;
    }
    if (!imapCapability(session)) return abandon(stream, streamCause(session));
    return startTls(session, &peer);
}

// The cases are: the login failed (-2: a refused OAuth 2.0 token is the
// token's cause); the mailbox would not open or gave no count (-3); else
// the count.
static int countWith(ImapSession *session, const SaslLogin *login, const char *user, const char *password,
                     const char *mailbox)
{
    long count = -1;
    if (!logIn(session, login, user, password)) {
        int refusal = login ? SERVER_CAUSE_TOKEN : SERVER_CAUSE_LOGIN;
        return serverFail(session->refused ? refusal : streamCause(session), stepResult(session, -2));
    }
    if (!examine(session, mailbox) || (count = imapUnseen(session)) < 0)
        return serverFail(session->refused ? SERVER_CAUSE_NO_COUNT : streamCause(session), stepResult(session, -3));
    serverClearCause();
    return count > INT_MAX ? INT_MAX : (int)count;
}

int imapCount(ImapSession *session, const char *user, const char *password, const char *mailbox)
{
    return countWith(session, nullptr, user, password, mailbox);
}

int imapCheck(const char *host, const char *user, const char *password)
{
    ImapSession session;
    imapBegin(&session, -1);
    int count = imapWatch(host, user, password, &session);
    if (session.stream >= 0) imapLogout(&session);
    imapClose(&session);
    return count;
}

/* Sessions kept for IDLE */

void imapSetIdleRenew(unsigned ms)
{
    idleRenewMs = ms;
}

void imapClose(ImapSession *session)
{
    if (session->stream >= 0) lineClose(session->stream);
    imapBegin(session, -1);
}

static int keptFor(const ImapSession *kept, const char *host, const char *user)
{
    return kept->stream >= 0 && strcmp(kept->host, host) == 0 && strcmp(kept->user, user) == 0;
}

int imapWatch(const char *host, const char *user, const char *password, ImapSession *kept)
{
    return imapWatchThen(host, user, password, SASL_NONE, kept, nullptr, nullptr);
}

int imapWatchWith(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept)
{
    return imapWatchThen(host, user, secret, mechanism, kept, nullptr, nullptr);
}

// The step after the count runs on the open mailbox; a session it leaves
// unusable is closed, and the count stands.
static int afterCount(ImapSession *session, int count, ImapStep after, void *context)
{
    if (after && !after(session, context)) imapClose(session);
    return count;
}

int imapWatchThen(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept,
                  ImapStep after, void *context)
{
    if (keptFor(kept, host, user)) {
        long count = imapUnseen(kept);
        if (count >= 0) {
            serverClearCause();
            return afterCount(kept, count > INT_MAX ? INT_MAX : (int)count, after, context);
        }
    }
    imapClose(kept);
    if (!secret) return IMAP_NEEDS_LOGIN;
    ImapAddress address;
    serverClearCause();
    if (!imapParseHost(host, &address)) return serverFail(SERVER_CAUSE_NOT_FOUND, -1);
    int stream = openSession(&address, kept);
    if (stream < 0) {
        imapBegin(kept, -1);
        return -1;
    }
    SaslLogin login = {mechanism, address.name, address.port};
    int count = countWith(kept, mechanism == SASL_NONE ? nullptr : &login, user, secret, address.mailbox);
    if (count >= 0) afterCount(kept, count, after, context);
    if (count >= 0 && kept->stream >= 0 && (kept->caps & IMAP_CAP_IDLE) && strlen(host) < sizeof kept->host &&
        strlen(user) < sizeof kept->user) {
        strcpy(kept->host, host);
        strcpy(kept->user, user);
        return count;
    }
    if (count >= 0 && kept->stream >= 0) imapLogout(kept);
    imapClose(kept);
    return count;
}

// The wait in IDLE as the reader's byte source. Until a response begins the
// wait has the IDLE command's own limit; once its first byte has come the
// rest must follow within the phase time-out. The wake descriptor is
// watched all the while, and a TLS record without data (a key update) only
// goes back to waiting.
struct IdleSource {
    ImapSession *session;
    int wakeFd;           // -1: none
    long long limit;      // ms on the line transport's clock: the end of the wait, -1: none
    bool begun;           // a byte of the response under way has come
    int end;              // an ImapIdleEnd: why no byte could be given
};

static int idleByte(void *source, char *byte)
{
    IdleSource *s = (IdleSource *)source;
    ImapSession *session = s->session;
    for (;;) {
        // The rest of a response that is here already is read before the
        // wake is looked at: only a wait can keep the wake from being seen.
        int pending = s->begun ? linePending(session->stream) : 0;
        if (pending < 0) return 0;
        if (pending) return lineGetByte(session->stream, byte, session->deadline);
        long long until = s->begun ? session->deadline : s->limit;
        long long left = until < 0 ? -1 : until - lineNow();
        if (until >= 0 && left < 0) left = 0;
        int ready = lineWaitEither(session->stream, s->wakeFd, left);
        if (ready != 1) {
            s->end = ready == 2 ? IMAP_IDLE_WAKE : ready == 0 && !s->begun ? IMAP_IDLE_TIMEOUT : IMAP_IDLE_FAILED;
            return 0;
        }
        pending = linePending(session->stream);
        if (pending < 0) return 0;
        if (pending == 0) continue;
        if (!s->begun) {
            s->begun = true;
            startPhase(session);
        }
        return lineGetByte(session->stream, byte, session->deadline);
    }
}

#define IDLE_GO_ON  -1   // readDuringIdle: nothing that ends the wait
#define IDLE_FLOOD  -2   // readDuringIdle: too many untagged responses in one IDLE

// One response during IDLE, or how the wait ended before one came whole.
// The cases are: a notice ends the wait; other untagged data ("* OK still
// here") and a repeated "+" do not, up to IMAP_IDLE_LINES of them; BYE, a
// tagged answer (the server ended IDLE) and a broken stream fail it.
static int readDuringIdle(IdleSource *source, long noticesBefore, long *lines)
{
    static thread_local ImapResponse response;
    ImapSession *session = source->session;
    source->begun = false;
    source->end = IMAP_IDLE_FAILED;
    if (!imapReadResponse(idleByte, source, &response)) return source->end;
    if (++*lines > IMAP_IDLE_LINES) return IDLE_FLOOD;
    if (response.text[0] == '+') return IDLE_GO_ON;
    if (strncmp(response.text, "* ", 2) != 0) return IMAP_IDLE_FAILED;
    readUntagged(session, &response);
    if (session->bye) return IMAP_IDLE_FAILED;
    return session->notices != noticesBefore ? IMAP_IDLE_NOTICE : IDLE_GO_ON;
}

// DONE and its tagged OK, read with the same bound on untagged data: a
// server that goes on flooding after DONE is given up. The wake is not
// watched here, as the wait has ended already.
static int finishIdle(ImapSession *session)
{
    static thread_local ImapResponse response;
    if (!lineSend(session->stream, "DONE\r\n")) return 0;
    IdleSource source = {session, -1, -1, false, IMAP_IDLE_FAILED};
    startPhase(session);
    source.limit = session->deadline;
    for (long lines = 0; lines <= IMAP_IDLE_LINES; lines++) {
        source.begun = false;
        if (!imapReadResponse(idleByte, &source, &response)) return 0;
        const char *text = response.text;
        if (text[0] == '*' && text[1] == ' ') {
            readUntagged(session, &response);
            if (session->bye) return 0;
            continue;
        }
        size_t tagLength = strlen(session->tag);
        if (strncmp(text, session->tag, tagLength) != 0 || text[tagLength] != ' ') return 0;
        const char *p = text + tagLength + 1;
        char status[16];
        return nextToken(&p, status, sizeof status) && isWord(status, "OK");
    }
    return 0;
}

// One IDLE command: from IDLE to its tagged OK after DONE. At most limitMs
// of waiting (IMAP_NO_TIMEOUT: none). The cases at the end of the wait are:
// it failed; a wake in the middle of a response, which leaves the stream
// out of step, so the session is closed and the wake still told; a flood,
// counted, and the IMAP_IDLE_FLOODS-th in a row fails; else DONE.
static int idleOnce(ImapSession *session, int wakeFd, unsigned limitMs)
{
    long noticesBefore = session->notices;
    if (!sendCommand(session, "IDLE") || awaitCompletion(session, true) != DONE_CONTINUE)
        return IMAP_IDLE_FAILED;
    IdleSource source = {session, wakeFd, limitMs == IMAP_NO_TIMEOUT ? -1 : lineNow() + limitMs, false,
                         IMAP_IDLE_FAILED};
    long lines = 0;
    int end = session->notices != noticesBefore ? IMAP_IDLE_NOTICE : IDLE_GO_ON;
    while (end == IDLE_GO_ON) end = readDuringIdle(&source, noticesBefore, &lines);
    if (end == IMAP_IDLE_FAILED) return end;
    if (end == IMAP_IDLE_WAKE && source.begun) {
        imapClose(session);
        return IMAP_IDLE_WAKE;
    }
    session->floods = end == IDLE_FLOOD ? session->floods + 1 : 0;
    if (session->floods >= IMAP_IDLE_FLOODS) return IMAP_IDLE_FAILED;
    if (!finishIdle(session)) return IMAP_IDLE_FAILED;
    return end == IDLE_FLOOD ? IMAP_IDLE_NOTICE : end;
}

int imapIdle(ImapSession *session, int wakeFd, unsigned timeoutMs)
{
    if (session->stream < 0 || !(session->caps & IMAP_CAP_IDLE)) return IMAP_IDLE_FAILED;
    long long deadline = timeoutMs == IMAP_NO_TIMEOUT ? -1 : lineNow() + timeoutMs;
    for (;;) {
        long long left = deadline < 0 ? (long long)IMAP_NO_TIMEOUT : deadline - lineNow();
        if (left < 0) left = 0;
        bool renew = left > (long long)idleRenewMs;
        int end = idleOnce(session, wakeFd, renew ? idleRenewMs : (unsigned)left);
        if (end != IMAP_IDLE_TIMEOUT || !renew) return end;
    }
}
