// Who wrote a new message and about what, from the raw header block a server
// sends for it (IMAP BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)], POP3 TOP n 0):
// folded lines, encoded words in any charset, raw 8-bit bytes. Whatever the
// bytes, what comes out is valid UTF-8 without control characters, at most
// HEADER_CHARS characters a text, fit to show on the desktop.
#pragma once

#include <cstddef>

#define HEADER_CHARS      120                    // characters kept of a sender or a subject
#define HEADER_TEXT_SIZE  (HEADER_CHARS * 4 + 1) // bytes of such a text in UTF-8, with its zero
#define HEADER_BLOCK_MAX  65536                  // bytes of a header block read; the rest is ignored

struct MailHeaders {
    char sender[HEADER_TEXT_SIZE];    // the sender's display name, else the address; "" when none
    char subject[HEADER_TEXT_SIZE];   // the subject; "" when none
};

// Decodes a header block of size bytes into headers. 1 when it held a
// sender or a subject, else 0 (both texts empty). Safe from any thread.
int  headersDecode(const char *block, size_t size, MailHeaders *headers);

// Makes any bytes fit to show: invalid UTF-8 becomes U+FFFD, tabs, line ends
// and the line and paragraph separators (U+2028, U+2029) become spaces (runs
// of spaces one, none at the ends), other control characters, the marks that
// reorder text and the invisible ones (zero-width space and joiners, byte
// order mark, U+061C) are dropped, and the text is cut
// after maxChars characters, on a character boundary. The result goes to out
// (out size bytes, always ended with a zero; cut further, on a character
// boundary, should it not fit); its length in bytes is returned.
size_t headerClean(const char *text, size_t size, char *out, size_t outSize, int maxChars);
