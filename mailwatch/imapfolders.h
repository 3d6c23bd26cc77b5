// Several folders of one IMAP account (FOLDERS in the profile): which
// folders the server has that FOLDERS names, the unseen messages of each by
// STATUS, or by LIST-STATUS in one round trip where the server offers it,
// and the folder that IDLE waits on. Read-only throughout: EXAMINE and
// STATUS, never SELECT.
#pragma once

#include <string>
#include <vector>

struct ImapSession;
struct ImapNews;

#define IMAP_FOLDERS_MAX 1000   // folders watched at most: the first ones in the server's LIST order

// One folder as its last STATUS gave it.
struct ImapFolderCount {
    std::string name;            // as sent: modified UTF-7
    unsigned long uidValidity;   // 0: the server gave none
    unsigned long uidNext;       // 0: the server gave none
    long unseen;                 // unseen messages
};

// What FOLDERS asks for, and what the last count found. A session's
// folders points here for each check (mailwatch/imapsession.h).
struct ImapFolders {
    bool all = false;                   // FOLDERS is "*": every folder but the special ones
    std::vector<std::string> wanted;    // else the names it gives, modified UTF-7, in its order
    std::vector<ImapFolderCount> found; // the last count's folders in LIST order, with their counts
    std::string idle;                   // the folder IDLE waits on: INBOX when watched, else the first
    size_t beyond = 0;                  // folders the last LIST had beyond IMAP_FOLDERS_MAX
    size_t saidBeyond = 0;              // beyond when a line last said so
    size_t saidMissing = 0;             // names of wanted missing when a line last said so
};

// FOLDERS as the profile holds it: names in UTF-8 with commas between, a
// comma or a percent sign within a name written %2C or %25 (any byte may be
// written %XX), spaces at a name's ends left out; "*" alone for every folder.
// INBOX in any case is INBOX. 1, with folders' wanted (and all) set anew; 0
// when a name is no UTF-8 or too long to send, or there are none.
int  imapFoldersParse(const char *spec, ImapFolders *folders);
// The same FOLDERS as names in UTF-8, in its order: 1 for "*" (names
// empty), else 0. imapFoldersSpec writes names back in that form.
int  imapFoldersNames(const char *spec, std::vector<std::string> *names);
std::string imapFoldersSpec(const std::vector<std::string> &names);

// The server's folders to choose from (the setup dialog's list): the ones
// that can be selected, in LIST order, up to IMAP_FOLDERS_MAX.
struct ImapFolderChoices {
    int listed = 0;                   // 1 once a LIST filled it
    std::vector<std::string> names;   // UTF-8, as FOLDERS names them
    std::vector<char> special;        // for each name: 1 when marked \Junk, \Trash, \Sent,
                                      // \Drafts or \All, which "*" leaves out
    size_t beyond = 0;                // folders listed beyond IMAP_FOLDERS_MAX
};

// One LIST of every folder on a logged-in session into choices (special
// uses asked for where the server offers them); a refused LIST leaves
// choices unlisted. 1, or 0 when the session failed.
int  imapFoldersChoices(ImapSession *session, ImapFolderChoices *choices);

// The count of a logged-in session whose folders is set: one LIST of the
// folders there are (with their counts where the server offers LIST-STATUS,
// else a STATUS of each), the folder to wait on examined, and, where the
// server offers NOTIFY, NOTIFY SET for all of them, so that a wait in IDLE
// hears of every folder. A folder gone between the LIST and its STATUS drops
// out; one named but not there is left out. The sum of the unseen messages,
// or -1 when the session failed or refused the LIST or the EXAMINE.
long imapFoldersCount(ImapSession *session);

// The new messages of found[index] from firstUid on, as imapNewSince
// (mailwatch/imapnew.h), examining that folder first; imapFoldersReturn
// examines the folder to wait on again. 1, or 0 when the session failed.
int  imapFolderNewSince(ImapSession *session, size_t index, unsigned long firstUid, int named, ImapNews *news);
int  imapFoldersReturn(ImapSession *session);
