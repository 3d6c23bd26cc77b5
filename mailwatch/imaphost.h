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
