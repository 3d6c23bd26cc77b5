// Header decoding with GMime: the library splits and unfolds the fields,
// parses the sender's address and decodes RFC 2047 encoded words through the
// system's iconv. What it gives back is then checked and cleaned here, since
// a server's bytes are never to be trusted to be what they claim.
#include "mailwatch/headers.h"

#include <gmime/gmime.h>

#include <cstdint>
#include <cstring>
#include <mutex>

static struct {
    std::once_flag initialized;   // g_mime_init runs once, whichever thread comes first
} headers;

// Raw 8-bit text in a header declares no charset: UTF-8 when it is valid,
// else the Windows code page that mail clients mostly mean, and Latin-1 last,
// which takes every byte.
static const char *fallbackCharsets[] = {"UTF-8", "windows-1252", "iso-8859-1", nullptr};

static void initLibrary()
{
    std::call_once(headers.initialized, [] { g_mime_init(); });
}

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

// Older Japanese mail carries ISO-2022-JP in a header as it stands, without
// encoded words: seven-bit text that shifts into JIS X 0208 with an escape.
// Such a value is converted as a whole; a value that does not convert stays
// as it was, and its escapes are dropped later with the other controls.
static char *fromJis(char *value)
{
    if (!strstr(value, "\x1b$B") && !strstr(value, "\x1b$@")) return value;
    iconv_t cd = g_mime_iconv_open("UTF-8", "ISO-2022-JP");
    if (cd == (iconv_t)-1) return value;
    char *converted = g_mime_iconv_strdup(cd, value);
    g_mime_iconv_close(cd);
    if (!converted) return value;
    g_free(value);
    return converted;
}

// A field's value unfolded, as the server sent it (g_free it), or null when
// the block has no such field.
static char *fieldValue(GMimeHeaderList *list, const char *name)
{
    GMimeHeader *header = g_mime_header_list_get_header(list, name);
    const char *raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    return raw ? fromJis(g_mime_utils_header_unfold(raw)) : nullptr;
}

// A field's value decoded to UTF-8 (g_free it), or null when the block has
// no such field.
static char *decodedField(GMimeHeaderList *list, const char *name, GMimeParserOptions *options)
{
    char *value = fieldValue(list, name);
    if (!value) return nullptr;
    char *decoded = g_mime_utils_header_decode_text(options, value);
    g_free(value);
    return decoded;
}

// The first mailbox of an address list, looking into a group for its first
// member; null when there is none.
static InternetAddress *firstMailbox(InternetAddressList *list)
{
    for (int depth = 0; list && depth < 4; depth++) {
        if (internet_address_list_length(list) < 1) return nullptr;
        InternetAddress *address = internet_address_list_get_address(list, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) return address;
        list = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    }
    return nullptr;
}

static void cleanInto(const char *text, char *out)
{
    headerClean(text, text ? strlen(text) : 0, out, HEADER_TEXT_SIZE, HEADER_CHARS);
}

// The cases: an address with a display name: the name; an address without
// one, or whose name cleans to nothing: the address; no address parses (a
// malformed field): the field's decoded text as it stands; no field: "".
static void decodeSender(GMimeHeaderList *list, GMimeParserOptions *options, char *sender)
{
    sender[0] = '\0';
    char *value = fieldValue(list, "From");
    if (!value) return;
    InternetAddressList *addresses = internet_address_list_parse(options, value);
    g_free(value);
    InternetAddress *mailbox = firstMailbox(addresses);
    if (mailbox) {
        cleanInto(internet_address_get_name(mailbox), sender);
        if (!sender[0]) cleanInto(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(mailbox)), sender);
    }
    if (addresses) g_object_unref(addresses);
    if (sender[0]) return;
    char *text = decodedField(list, "From", options);
    cleanInto(text, sender);
    g_free(text);
}

static void decodeSubject(GMimeHeaderList *list, GMimeParserOptions *options, char *subject)
{
    char *text = decodedField(list, "Subject", options);
    cleanInto(text, subject);
    g_free(text);
}

// Loose RFC 2047 rules (encoded words inside words, unquoted specials), as
// the mail that is really sent needs, and the fallback charsets above.
static GMimeParserOptions *makeOptions()
{
    GMimeParserOptions *options = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_fallback_charsets(options, fallbackCharsets);
    return options;
}

int headersDecode(const char *block, size_t size, MailHeaders *out)
{
    out->sender[0] = out->subject[0] = '\0';
    initLibrary();
    if (size > HEADER_BLOCK_MAX) size = HEADER_BLOCK_MAX;
    GMimeParserOptions *options = makeOptions();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(block, size);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, options);
    if (message) {
        GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(message));
        decodeSender(list, options, out->sender);
        decodeSubject(list, options, out->subject);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    g_mime_parser_options_free(options);
    return out->sender[0] || out->subject[0];
}
