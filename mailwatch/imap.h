// The IMAP session: one check logs in over TLS, opens the mailbox read-only
// with EXAMINE and counts the messages that have not been seen. With IDLE the
// worker may keep the session and let the server tell it of changes.
//
// Hosts that ask for IMAP are imaps:// (TLS from the first byte) and imap://
// (STARTTLS, which the server must offer), as serverParseHost reads them
// (mailwatch/server.h). The mailbox is INBOX unless named; names beyond
// ASCII go out in IMAP's modified UTF-7. There is no clear-text login.
#pragma once

#include "mailwatch/server.h"
#include "platform/dos.h"

#include <cstddef>

#define IMAP_MAILBOX_SIZE 512     // a mailbox name in modified UTF-7, NUL included
#define IMAP_KEEP         4096    // bytes of one response kept for reading it
#define IMAP_RESPONSE_MAX (256 * 1024)   // bytes of one response, literals included
#define IMAP_COUNTED_MAX  (8 * 1024 * 1024)   // bytes of one response whose numbers a hook takes
                                              // as they come: nothing of it is kept

/* Host */

// 1 when the host names IMAP (imap:// or imaps://, in any case), else 0.
int imapIsHost(const char *host);

// An IMAP host: the server part as every host has it, and the mailbox.
struct ImapAddress : ServerAddress {
    char mailbox[IMAP_MAILBOX_SIZE];  // as sent: modified UTF-7
};
// 1 when host is a well-formed IMAP host, else 0.
int imapParseHost(const char *host, ImapAddress *address);

/* Response reader */

// One response: its first line and every line that follows a literal, with
// the literals' bodies left out. A response that does not fit the bounds, or
// that the source ends in the middle of, is no response.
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

/* Session */

#define IMAP_CAP_STARTTLS     0x01u
#define IMAP_CAP_LOGINDISABLED 0x02u
#define IMAP_CAP_AUTH_PLAIN   0x04u
#define IMAP_CAP_SASL_IR      0x08u
#define IMAP_CAP_IDLE         0x10u
#define IMAP_CAP_ESEARCH      0x20u

struct ImapSession {
    int stream;            // the line transport's stream
    unsigned tagNumber;    // of the last command sent
    char tag[16];          // the tag of the command under way
    unsigned caps;         // IMAP_CAP_ bits the server announced last
    int capsSeen;          // the server announced its capabilities since the last change
    int preauth;           // the greeting said the session is logged in already
    int bye;               // the server said BYE: nothing more will come
    int refused;           // the last command was answered NO or BAD
    long unseen;           // the count of the last search, -1 before one
    long notices;          // EXISTS, EXPUNGE and FETCH notices seen so far
    unsigned long uidValidity;   // the open mailbox's UIDVALIDITY, 0 when the server gave none
    unsigned long uidNext;       // its UIDNEXT when opened, 0 when the server gave none
    const ImapHooks *hooks;      // handed to every response read, null for none
    long long deadline;    // ms on the line transport's clock: the end of the phase
    char host[128];        // the account's host and user of a session kept for IDLE
    char user[128];
    int outOfPlace;        // the server sent PREAUTH after its greeting: the session cannot go on
    int floods;            // IDLE commands in a row that the server flooded with untagged data
};

void imapBegin(ImapSession *session, int stream);
// The steps of a check after the connection, which the tests also run over
// clear text on loopback, where no TLS certificate is at hand.
int  imapGreeting(ImapSession *session);     // 1 for OK or PREAUTH, else 0
int  imapCapability(ImapSession *session);   // 1 when the server answered it, else 0
long imapUnseen(ImapSession *session);       // the count, or -1
void imapLogout(ImapSession *session);
// Login, EXAMINE and the count on a session whose greeting and capabilities
// have been read (over TLS, in a check): the count, or -2 or -3 as imapCheck.
int  imapCount(ImapSession *session, const char *user, const char *password, const char *mailbox);

// One check: the count of unseen messages (0 or more), or -1 (connection or
// TLS), -2 (login), -3 (mailbox or count). Its cause is kept for
// serverLastCause.
int imapCheck(const char *host, const char *user, const char *password);

/* New messages */

#define IMAP_NEW_NAMED 20      // newest new messages whose headers one call may read, at most

// The unseen messages whose UID is firstUid or more, on a session whose
// mailbox is open: how many, the highest UID among them, and the header
// blocks (From and Subject, each cut at 64 KiB) of the newest named of them,
// newest first. Headers are read with BODY.PEEK, so no flag changes.
struct ImapNews {
    long count;                    // unseen messages from firstUid on
    unsigned long highest;         // the highest UID among them, 0 when none
    unsigned long uids[IMAP_NEW_NAMED];   // the newest, highest first (count or named of them)
    int listed;                    // UIDs in uids
    char *blocks[IMAP_NEW_NAMED];  // header block of uids[i] (malloc'ed; null when none came)
    size_t sizes[IMAP_NEW_NAMED];  // its bytes
    int fetches;                   // header blocks asked for
};
// 1, or 0 when the session failed (it is then to be closed). named: header
// blocks wanted, 0 to IMAP_NEW_NAMED. imapNewsFree releases the blocks.
int  imapNewSince(ImapSession *session, unsigned long firstUid, int named, ImapNews *news);
void imapNewsFree(ImapNews *news);

/* Sessions kept for IDLE */

#define IMAP_IDLE_RENEW (29u * 60u * 1000u)   // ms: IDLE is sent anew before servers give up on it
// The worker hands its semaphore time-out over as it is, so "no time-out"
// is the platform's own value.
#define IMAP_NO_TIMEOUT SEM_INDEFINITE_WAIT
#define IMAP_IDLE_LINES 1000    // untagged responses one IDLE reads before it ends for a recount
#define IMAP_IDLE_FLOODS 2      // IDLE commands in a row ended that way before the session is dropped

// How a wait in IDLE ended.
enum ImapIdleEnd {
    IMAP_IDLE_FAILED = 0,   // the connection broke, the server said BYE, or refused IDLE
    IMAP_IDLE_NOTICE,       // the server told of a change: EXISTS, EXPUNGE or FETCH
    IMAP_IDLE_WAKE,         // the other descriptor became readable
    IMAP_IDLE_TIMEOUT       // the time passed
};

// As imapCheck, with kept a session that a former call left open (stream -1
// when none). A kept session for the same host and user counts again on
// its connection; one that fails or belongs to another account is closed
// and a new check made. Where the server offers IDLE the new session stays
// open in kept; otherwise kept's stream is -1.
int  imapWatch(const char *host, const char *user, const char *password, ImapSession *kept);
// As imapWatch, logging in with mechanism (a SaslMechanism, mailwatch/sasl.h):
// SASL_NONE for the usual logins with secret the password; the others
// send secret as an OAuth 2.0 access token, and a refused token is -2.
int  imapWatchWith(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept);
// As imapWatchWith, running after on the open mailbox when the count
// succeeded; after gives 0 when the session can no longer be used (it is
// then closed; the count stands). A null secret counts on the kept session
// only: where a login would be needed, nothing is sent and the result is
// IMAP_NEEDS_LOGIN, so the caller makes a secret only for a login.
#define IMAP_NEEDS_LOGIN (-9)
typedef int (*ImapStep)(ImapSession *session, void *context);
int  imapWatchThen(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept,
                   ImapStep after, void *context);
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
void imapClose(ImapSession *session);   // closes a kept session, if any
void imapSetIdleRenew(unsigned ms);     // for tests: IDLE's renewal time, IMAP_IDLE_RENEW at start
