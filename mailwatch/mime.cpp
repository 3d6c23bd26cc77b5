// The MIME part of header decoding, a module of its own (pollnap-mime.so)
// loaded at the first header decoded, so that GMime and the libraries under
// it (GLib's GIO, GPGME, IDN) are loaded only by a run that gets new mail.
// The library splits and unfolds the fields, parses the sender's address and
// decodes RFC 2047 encoded words through the system's iconv. What it gives
// back is then checked and cleaned with headerClean, since a server's bytes
// are never to be trusted to be what they claim.
#include "mailwatch/headers.h"

#include <gmime/gmime.h>

#include <cstring>
#include <mutex>

static struct {
    std::once_flag initialized;   // g_mime_init runs once, whichever thread comes first
} mime;

// Raw 8-bit text in a header declares no charset: UTF-8 when it is valid,
// else the Windows code page that mail clients mostly mean, and Latin-1 last,
// which takes every byte.
static const char *fallbackCharsets[] = {"UTF-8", "windows-1252", "iso-8859-1", nullptr};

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

// The module's one entry, found by name by headersDecode.
extern "C" __attribute__((visibility("default"))) int pollnapMimeDecode(const char *block, size_t size,
                                                                       MailHeaders *out)
{
    std::call_once(mime.initialized, [] { g_mime_init(); });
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
