// IMAP host forms: the server part as every host has it (mailwatch/server.h)
// and the mailbox, INBOX unless the path names one, in modified UTF-7.
#pragma once

#include "mailwatch/server.h"

#define IMAP_MAILBOX_SIZE 512     // a mailbox name in modified UTF-7, NUL included

// An IMAP host: the server part as every host has it, and the mailbox.
struct ImapAddress : ServerAddress {
    char mailbox[IMAP_MAILBOX_SIZE];  // as sent: modified UTF-7
};
// 1 when host is a well-formed IMAP host, else 0.
int imapParseHost(const char *host, ImapAddress *address);

// A mailbox name of UTF-8 text in modified UTF-7, as IMAP sends names, into
// out (size bytes): 1, or 0 when the text is no UTF-8 or does not fit.
int imapMailboxName(const char *utf8, char *out, int size);
// The reverse, for showing a name the server gave: UTF-8 into out (size
// bytes, always ended with a zero); a part that is no modified UTF-7 is
// kept as it came.
void imapMailboxText(const char *utf7, char *out, int size);
