// The IMAP response reader: one response off a stream of bytes, its first
// line and every line that follows a literal, with the literals' bodies left
// out. A response that does not fit the bounds, or that the source ends in
// the middle of, is no response.
#pragma once

#define IMAP_KEEP         4096    // bytes of one response kept for reading it
#define IMAP_RESPONSE_MAX (256 * 1024)   // bytes of one response, literals included
#define IMAP_COUNTED_MAX  (8 * 1024 * 1024)   // bytes of one response whose numbers a hook takes
                                              // as they come: nothing of it is kept

// Gives one byte of the server's stream: 1, or 0 when none will come.
typedef int (*ImapGetByte)(void *source, char *byte);
struct ImapResponse;
// What a reader may want beyond the kept text, for answers too long to keep:
// each number over the whole response, and each literal's bytes; sofar is
// the response as kept up to then. A literal hook reads exactly size bytes
// through get (1), or fails the response (0); a literal it takes is not held
// to IMAP_RESPONSE_MAX. With a number hook a response may be as long as
// IMAP_COUNTED_MAX (a search of a large mailbox). Either may be null.
struct ImapHooks {
    void *context;
    void (*number)(void *context, const struct ImapResponse *sofar, unsigned long long value);
    int (*literal)(void *context, const struct ImapResponse *sofar, long size, ImapGetByte get, void *source);
};
struct ImapResponse {
    char text[IMAP_KEEP + 1];   // the beginning, line ends and literal bodies left out, NUL ended
    int length;                 // bytes in text
    long tokens;                // atoms, numbers and strings over the whole response
};
int imapReadResponse(ImapGetByte get, void *source, ImapResponse *response);   // 1 or 0
// The same, telling hooks (null: none) what it reads.
int imapReadHooked(ImapGetByte get, void *source, ImapResponse *response, const ImapHooks *hooks);
