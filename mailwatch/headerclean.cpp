// Making any bytes fit to show (headerClean): shared by the program and the
// MIME module, which cleans what the library decodes.
#include "mailwatch/headers.h"

#include <cstdint>
#include <cstring>

static const char replacement[] = "\xEF\xBF\xBD";   // U+FFFD

// The next character of text at *at: its code point, or -1 for a byte that
// starts no valid UTF-8 sequence (overlong forms, surrogates and values past
// U+10FFFF included); *at moves past what was read.
static long nextCharacter(const unsigned char *text, size_t size, size_t *at)
{
    unsigned char c = text[(*at)++];
    if (c < 0x80) return c;
    int length;
    long value, minimum;
    if (c >= 0xC2 && c <= 0xDF) { length = 1; value = c & 0x1F; minimum = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 2; value = c & 0x0F; minimum = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 3; value = c & 0x07; minimum = 0x10000; }
    else return -1;
    size_t start = *at;
    for (int i = 0; i < length; i++) {
        if (start + i >= size || (text[start + i] & 0xC0) != 0x80) return -1;   // resume at that byte
        value = (value << 6) | (text[start + i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    *at = start + length;
    return value;
}

// Characters that end a line or only separate words: the line and
// paragraph separators would start a line of the subject's own in a notice
// ("and 99 more"), so they count as spaces like a tab or a line end.
static bool spacing(long c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == 0x2028 || c == 0x2029;
}

// Characters that are not shown: C0 and C1 controls and DEL; the direction
// marks, overrides and isolates with which a subject could turn the line
// around it (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069); and the
// zero-width space, joiners and byte order mark (U+200B-U+200D, U+FEFF),
// which would hide a word's real letters from the eye.
static bool hidden(long c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

static size_t encode(long c, char *bytes)
{
    if (c < 0x80) { bytes[0] = char(c); return 1; }
    if (c < 0x800) {
        bytes[0] = char(0xC0 | (c >> 6));
        bytes[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = char(0xE0 | (c >> 12));
        bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = char(0xF0 | (c >> 18));
    bytes[1] = char(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = char(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = char(0x80 | (c & 0x3F));
    return 4;
}

size_t headerClean(const char *text, size_t size, char *out, size_t outSize, int maxChars)
{
    if (outSize == 0) return 0;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t at = 0, length = 0;
    int chars = 0;
    bool spacePending = false;   // a space is owed before the next character shown
    while (at < size && chars < maxChars) {
        long c = nextCharacter(bytes, size, &at);
        if (spacing(c)) {
            spacePending = length > 0;
            continue;
        }
        if (c >= 0 && hidden(c)) continue;
        char encoded[8];
        size_t n = 0;
        if (spacePending) encoded[n++] = ' ';
        if (c < 0) {
            memcpy(encoded + n, replacement, 3);
            n += 3;
        } else {
            n += encode(c, encoded + n);
        }
        int added = spacePending ? 2 : 1;
        if (length + n >= outSize || chars + added > maxChars) break;
        memcpy(out + length, encoded, n);
        length += n;
        chars += added;
        spacePending = false;
    }
    out[length] = '\0';
    return length;
}
