// The IMAP response reader: bytes in, one response out, within bounds. It
// knows the grammar only as far as lines, literals and tokens go; what a
// response means is for its callers.
#include "mailwatch/imapreader.h"

#include <cctype>
#include <climits>
#include <cstring>

#define IMAP_TAIL         24     // bytes of a line's end kept to find a literal's "{n}"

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
