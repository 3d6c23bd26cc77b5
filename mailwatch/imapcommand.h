// The IMAP conversation under every step: a command goes out with a new tag,
// and responses come in until its tagged completion. Untagged data may come
// in any order before it and is read into the session for what matters:
// capabilities, counts, notices and BYE. The server's text is never shown.
#pragma once

#include "mailwatch/imapsession.h"

#include <cstddef>
#include <string>

#define IMAP_COMMAND_SIZE 1024   // one command line: the longest is LOGIN with two quoted strings
#define IMAP_LONG_COMMAND_MAX 60000   // bytes of a command naming many folders: below the
                                      // 64 KiB line that servers take (Dovecot's default)

// How the command under way ended.
enum ImapCompletion {
    IMAP_DONE_FAILED = 0,   // no answer in time, the stream ended, BYE, another tag, or a bound
    IMAP_DONE_OK,
    IMAP_DONE_NO,
    IMAP_DONE_BAD,
    IMAP_DONE_CONTINUE      // the server asks for more ("+"), where the caller allows it
};

/* Reading */

// The token at *p into out, unquoted; p moves past it. 0 at the end or at a
// parenthesis or bracket.
int  imapNextToken(const char **p, char *out, size_t size);
int  imapIsWord(const char *token, const char *word);            // 1 when equal but for case
void imapReadStatusCode(ImapSession *session, const char *p);     // "[CAPABILITY ...]" and the like
void imapReadUntagged(ImapSession *session, const ImapResponse *response);   // "* ..." into the session
int  imapReadOne(ImapSession *session, ImapResponse *response);  // one response within the phase
// An ImapCompletion: reads until the tagged answer of the command under way.
int  imapAwaitCompletion(ImapSession *session, bool continuationAllowed);

/* Sending */

void imapStartPhase(ImapSession *session);                       // the phase deadline starts anew
int  imapSendCommand(ImapSession *session, const char *command);  // "tag command": 1 when sent
int  imapSimpleCommand(ImapSession *session, const char *command); // sent and answered: an ImapCompletion
// The same for a command that names many folders, up to IMAP_LONG_COMMAND_MAX
// bytes; it carries no secret.
int  imapSendLongCommand(ImapSession *session, const std::string &command);
int  imapLongCommand(ImapSession *session, const std::string &command);
int  imapQuotable(const char *text);             // 1 when a quoted string can carry text
int  imapAppendQuoted(char *out, size_t size, const char *text);   // 1, or 0 when out is too small
