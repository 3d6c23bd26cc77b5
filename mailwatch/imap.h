// IMAP as the worker sees it: which hosts ask for IMAP, and a session kept
// between checks that the worker holds without looking inside. A check on it
// goes through newmailCheck (mailwatch/newmail.h); with IDLE the worker waits
// in it, so the server can wake it too.
//
// Hosts that ask for IMAP are imaps:// (TLS from the first byte) and imap://
// (STARTTLS, which the server must offer), as serverParseHost reads them
// (mailwatch/server.h). The mailbox is INBOX unless named; names beyond
// ASCII go out in IMAP's modified UTF-7. There is no clear-text login.
//
// The parts, one concern each: imaphost.h (host forms), imapreader.h (one
// response off the stream), imapcommand.h (commands and their answers),
// imaplogin.h, imapsession.h (a check and the kept session), imapnew.h (new
// messages), imapfolders.h (several folders, NOTIFY), imapidle.h and
// imapmark.h (Mark read).
#pragma once

#include "platform/dos.h"

// 1 when the host names IMAP (imap:// or imaps://, in any case), else 0.
int imapIsHost(const char *host);

/* The kept session */

struct ImapSession;   // its record is mailwatch/imapsession.h's

// A record for a kept session, holding none yet; null when no memory is left.
ImapSession *imapKeptNew();
void imapKeptFree(ImapSession *kept);        // closes its session, if any, and frees it; null is harmless
int  imapKeptOpen(const ImapSession *kept);  // 1 while it holds an open session, else 0
void imapClose(ImapSession *session);        // closes a kept session's connection, if any
// 1 while the kept session watches folders that a wait in IDLE does not hear
// of (several folders, and no NOTIFY): the worker then counts again at every
// interval, mail or not. Else 0.
int  imapKeptPolls(const ImapSession *kept);
// The checks on kept from now on also list every folder of the server into
// choices (mailwatch/imapfolders.h), until it is set to null.
struct ImapFolderChoices;
void imapKeptListInto(ImapSession *kept, ImapFolderChoices *choices);

// What a check signs in with, as a digest keyed with random bytes of this
// process (HMAC-SHA-256): the host, the user, the mechanism, the password and
// the password command. The worker keeps the digest of the last check and
// drops the kept session when the next one differs, so a changed account
// takes effect without a password outliving its check. 1, or 0 when no
// digest could be made (the caller then takes the sign-in as changed).
#define IMAP_SIGN_IN_SIZE 32
int  imapSignInDigest(const char *host, const char *user, int mechanism, const char *password,
                      const char *command, unsigned char digest[IMAP_SIGN_IN_SIZE]);

// What a check given no secret gives when only a login could count:
// nothing was sent, and the caller makes a secret for the login.
#define IMAP_NEEDS_LOGIN (-9)

/* Waiting in IDLE */

// The worker hands its semaphore time-out over as it is, so "no time-out"
// is the platform's own value.
#define IMAP_NO_TIMEOUT SEM_INDEFINITE_WAIT

// How a wait in IDLE ended.
enum ImapIdleEnd {
    IMAP_IDLE_FAILED = 0,   // the connection broke, the server said BYE, or refused IDLE
    IMAP_IDLE_NOTICE,       // the server told of a change: EXISTS, EXPUNGE or FETCH
    IMAP_IDLE_WAKE,         // the other descriptor became readable
    IMAP_IDLE_TIMEOUT       // the time passed
};

// Waits in IDLE until a notice, the wake descriptor (-1: none), or timeoutMs
// (IMAP_NO_TIMEOUT: none), sending IDLE anew every IMAP_IDLE_RENEW; ends
// IDLE with DONE before it returns. The wait itself is one poll: nothing
// runs until the server sends or the descriptor wakes it, and the wake
// descriptor is watched while a response is read too. A wake in the middle
// of a response closes the session (it can no longer be read in step) and
// still gives IMAP_IDLE_WAKE. After IMAP_IDLE_LINES untagged responses IDLE
// ends as for a notice, so the mailbox is counted anew; a server that floods
// IMAP_IDLE_FLOODS IDLE commands in a row, or goes on after DONE, fails it.
int  imapIdle(ImapSession *session, int wakeFd, unsigned timeoutMs);
