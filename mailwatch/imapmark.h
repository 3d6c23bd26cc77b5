// Mark read: the one change to a mailbox pollnap ever makes, and only when
// the user asks for it from a notice. The messages a notice tells of are the
// unseen ones from one UID to another within one UIDVALIDITY; they get \Seen
// in a short session of their own, while the watch keeps its read-only one.
#pragma once

struct ImapMarked {
    unsigned long uidValidity;   // the mailbox's UIDVALIDITY when the notice was made
    unsigned long firstUid;      // the notice's messages: from this UID
    unsigned long lastUid;       // to this one, both included
};

// Connects and logs in as imapWatchWith does (mailwatch/imapsession.h),
// SELECTs the mailbox, and where its UIDVALIDITY is still the notice's sets
// \Seen on the messages from firstUid to lastUid by UID STORE, then logs
// out. 1 when the server took it; 0 when the mailbox is another now (its
// UIDVALIDITY changed: nothing is stored); else -1, -2 or -3 as imapCheck.
int imapMarkSeen(const char *host, const char *user, const char *secret, int mechanism, const ImapMarked *marked);
