// IMAP host forms: which hosts ask for IMAP, and the mailbox a host names,
// written in modified UTF-7 as IMAP sends mailbox names.
#include "mailwatch/imaphost.h"

#include "mailwatch/imap.h"
#include "mailwatch/server.h"

#include <cstring>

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

int imapMailboxName(const char *utf8, char *out, int size)
{
    return modifiedUtf7(utf8, out, size);
}

static int base64Value(char c)
{
    if (c == ',') return 63;
    const char *at = c ? strchr(BASE64, c) : nullptr;
    return at && c != '/' ? int(at - BASE64) : -1;
}

// One code point as UTF-8 at out + n, when it fits; the bytes written.
static int putUtf8(unsigned long c, char *out, int n, int size)
{
    char bytes[4];
    int count = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (count == 1) bytes[0] = (char)c;
    else {
        for (int i = count - 1; i > 0; i--, c >>= 6) bytes[i] = (char)(0x80 | (c & 0x3F));
        bytes[0] = (char)((count == 2 ? 0xC0 : count == 3 ? 0xE0 : 0xF0) | c);
    }
    if (n + count >= size) return 0;
    memcpy(out + n, bytes, (size_t)count);
    return count;
}

// A run "&...-" of UTF-16 in base64 at p (behind the "&") into out + n:
// the bytes written and p moved past the "-", or -1 when the run is not
// well formed (it is then kept as it came).
static int decodeRun(const char **p, char *out, int n, int size)
{
    const char *s = *p;
    unsigned long bits = 0, high = 0;
    int have = 0, written = 0;
    for (; *s && *s != '-'; s++) {
        int v = base64Value(*s);
        if (v < 0) return -1;
        bits = (bits << 6 | (unsigned long)v) & 0xFFFFFF;
        have += 6;
        if (have < 16) continue;
        have -= 16;
        unsigned long unit = (bits >> have) & 0xFFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
            continue;
        }
        unsigned long c = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!high) return -1;
            c = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
        }
        high = 0;
        int put = putUtf8(c, out, n + written, size);
        if (!put) return -1;
        written += put;
    }
    if (*s != '-' || high) return -1;
    *p = s + 1;
    return written;
}

void imapMailboxText(const char *utf7, char *out, int size)
{
    int n = 0;
    const char *p = utf7;
    while (*p && n + 1 < size) {
        if (p[0] == '&' && p[1] == '-') {
            out[n++] = '&';
            p += 2;
            continue;
        }
        if (p[0] == '&') {
            const char *run = p + 1;
            int written = decodeRun(&run, out, n, size);
            if (written > 0) {
                n += written;
                p = run;
                continue;
            }
        }
        out[n++] = *p++;
    }
    out[n] = '\0';
}

// The server part is the one rule of every host; the mailbox is INBOX unless
// named, and goes out in modified UTF-7.
int imapParseHost(const char *host, ImapAddress *address)
{
    memset(address, 0, sizeof *address);
    if (!serverParseHost(host, address) || address->protocol != SERVER_IMAP) return 0;
    return modifiedUtf7(address->path[0] ? address->path : "INBOX", address->mailbox, sizeof address->mailbox);
}
