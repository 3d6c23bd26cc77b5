// The new messages of an open IMAP mailbox: the unseen ones above a UID, and
// the headers of the newest of them, read without changing a flag.
#pragma once

#include <cstddef>

struct ImapSession;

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
