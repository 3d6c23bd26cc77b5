// The IMAP session: one check logs in over TLS, opens the mailbox read-only
// with EXAMINE and counts the messages that have not been seen. With IDLE the
// session may be kept (mailwatch/imap.h) and counted on again.
#pragma once

#include "mailwatch/imap.h"
#include "mailwatch/imaphost.h"
#include "mailwatch/imapreader.h"

struct ImapFolders;
struct ImapFolderChoices;

#define IMAP_CAP_STARTTLS     0x01u
#define IMAP_CAP_LOGINDISABLED 0x02u
#define IMAP_CAP_AUTH_PLAIN   0x04u
#define IMAP_CAP_SASL_IR      0x08u
#define IMAP_CAP_IDLE         0x10u
#define IMAP_CAP_ESEARCH      0x20u
#define IMAP_CAP_AUTH_XOAUTH2 0x40u
#define IMAP_CAP_AUTH_OAUTHBEARER 0x80u
#define IMAP_CAP_NOTIFY       0x100u
#define IMAP_CAP_LIST_STATUS  0x200u
#define IMAP_CAP_SPECIAL_USE  0x400u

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
    int awaitingLogin;     // kept with its capabilities read but not logged in: an OAuth 2.0
                           // login whose token a command makes comes next
    // Several folders (mailwatch/imapfolders.h): null for the host's one mailbox.
    ImapFolders *folders;  // what the check counts: set by the caller for each check
    ImapFolderChoices *choices;   // the next count also lists every folder here (the
                           // setup dialog's list): set by the caller; null: no list
    void (*untagged)(void *context, const ImapResponse *response);   // also handed untagged
                           // data while set (LIST and STATUS answers); null: none
    void *untaggedContext;
    char open[IMAP_MAILBOX_SIZE];   // with folders: the folder examined, "" none
    int notifying;         // NOTIFY SET is in force: STATUS and LIST are notices too
    unsigned long long notified;    // a digest of the folders NOTIFY SET named
    int pollsOthers;       // watches folders that IDLE does not hear of: the worker counts
                           // again at every interval, mail or not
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
// IMAP_NEEDS_LOGIN, so the caller makes a secret only for a login. For an
// OAuth 2.0 mechanism a null secret connects and reads the capabilities
// first: a server that does not offer the mechanism fails the check (-2)
// before a token is made, and one that does waits in kept, not logged in,
// for the call with the token.
typedef int (*ImapStep)(ImapSession *session, void *context);
int  imapWatchThen(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept,
                   ImapStep after, void *context);

// A session of its own for a change the user asked for (Mark read): it
// logs in as imapWatchWith does, opens the mailbox for writing with SELECT,
// runs step on it and logs out. 1 when the step succeeded; else -1, -2 or
// -3 as imapCheck, with the cause kept.
int  imapChangeWith(const char *host, const char *user, const char *secret, int mechanism, ImapStep step,
                    void *context);
