// Which mail is new: each message told of once, by its identity on the
// server rather than by a rise of the count, remembered across restarts
// (settings/seen.h). IMAP: the unseen messages above the highest UID told of
// before, within one UIDVALIDITY. POP3: the unique ids not known before,
// where the server lists them (UIDL); where it does not, a count above the
// last check's count, as before. The count a check gives is the same either
// way: only the notice and the command on new mail depend on this.
#pragma once

#include "mailwatch/headers.h"

struct ImapSession;

#define NEWMAIL_NAMED     3      // newest new messages whose headers are read: those a notice names
#define NEWMAIL_FETCH_MAX 20     // header blocks one check may ask for, whatever else says
#define NEWMAIL_BLOCK_MAX (64 * 1024)   // bytes of one header block kept; a longer one is cut
#define NEWMAIL_FOLDER_SIZE 128  // bytes of a folder's name as shown (UTF-8), its zero included
#define NEWMAIL_FOLDERS_SHOWN 6  // folders with unseen mail that a check names, at most

struct NewMail {
    int fresh;                            // messages new by this check (0: none)
    int named;                            // of them, with headers read: headers[0] the newest
    int fetches;                          // header blocks asked of the server
    MailHeaders headers[NEWMAIL_NAMED];   // sender and subject, newest first
    int toldRead;                         // 1: the messages told of (by this run, since the last
                                          // time all were read) are all read now, elsewhere too;
                                          // IMAP only, 0 otherwise
    unsigned long uidValidity;            // IMAP: the new ones are the unseen messages of this
    unsigned long firstUid, lastUid;      // UIDVALIDITY from firstUid to lastUid; all 0 otherwise
    // With several IMAP folders (FOLDERS); else all empty.
    char folder[NEWMAIL_NAMED][NEWMAIL_FOLDER_SIZE];   // the folder of headers[i] in UTF-8, cut
                                                       // between characters; "" for INBOX
    int mailFolders;                                   // folders with unseen mail
    char mailFolder[NEWMAIL_FOLDERS_SHOWN][NEWMAIL_FOLDER_SIZE];   // the first of them, in the
                                                                   // server's order, in UTF-8
    long mailCount[NEWMAIL_FOLDERS_SHOWN];             // the unseen messages of each
};

// The worker, once before its first check: the state of program name is
// loaded; notify is the profile's NOTIFY (settings/prefs.h), which decides
// whether headers are read at all; onMail the profile's ONMAIL ("" for none).
void newmailBegin(const char *name, int notify, const char *onMail);
// The same NOTIFY and ONMAIL changed, between checks (the worker's thread).
void newmailSetNotices(int notify, const char *onMail);
// The profile's FOLDERS for the checks from now on ("" or null: the host's
// one mailbox): with names, an IMAP check counts those folders
// (mailwatch/imapfolders.h) and tells new mail in each by its own
// UIDVALIDITY and UIDs. A FOLDERS that names nothing that can be sent is
// said on one line and the host's mailbox watched. Any change starts the
// identity of new mail afresh, as another account would.
void newmailSetFolders(const char *folders);
// One check of host, POP3 or IMAP by its scheme (the IMAP session kept in
// kept, as imapWatch), logging in with mechanism as popCheckWith and
// imapWatchWith do: its count or negative result as they give it, with the
// new messages in found. Saves the state when it
// changed, and runs ONMAIL when something is new.
int  newmailCheck(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept,
                  NewMail *found);
