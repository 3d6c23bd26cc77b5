// What the hamster has announced already, kept across restarts so that a
// restart announces nothing twice: for IMAP the mailbox's UIDVALIDITY and the
// highest UID announced, for POP3 the unique ids still on the server, and
// the server and user they belong to, so that a profile changed to another
// account never reads them as that account's. One small file per program
// name, $XDG_STATE_HOME/pollnap/<name>.seen (~/.local/state/pollnap/<name>.seen
// without XDG_STATE_HOME), readable by its owner only and replaced whole on
// every save. It holds no password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define SEEN_IDS_MAX 10000   // POP3 unique ids kept, at most: the newest ones
#define SEEN_ID_MAX  70      // bytes of one unique id (printable ASCII, no space)
#define SEEN_ACCOUNT_MAX 255 // bytes of the server or the user kept
#define SEEN_FOLDERS_MAX 1000   // IMAP folders kept, at most
#define SEEN_FOLDER_NAME_MAX 511 // bytes of one folder's name (as IMAP sends it)

enum SeenKind {
    SEEN_NONE,   // nothing known: the next check takes what is there as known
    SEEN_IMAP,
    SEEN_POP3,
    SEEN_FOLDERS,   // several IMAP folders, each with its own UIDVALIDITY and highest UID
};

// One IMAP folder of SEEN_FOLDERS.
struct SeenFolder {
    std::string name;               // as IMAP sends it (modified UTF-7), 1 to SEEN_FOLDER_NAME_MAX bytes
    uint32_t uidValidity = 0;       // its UIDVALIDITY, 1 or more
    uint32_t highestUid = 0;        // the highest UID announced or known of (0: none yet)
};

struct SeenState {
    SeenKind kind = SEEN_NONE;
    uint32_t uidValidity = 0;       // IMAP: the mailbox's UIDVALIDITY, 1 or more
    uint32_t highestUid = 0;        // IMAP: the highest UID announced (0: none yet)
    std::vector<std::string> ids;   // POP3: unique ids known, in the server's order
    std::vector<SeenFolder> folders;   // SEEN_FOLDERS: each folder watched, in the server's order
    std::string server;             // the server (the profile's host) it belongs to; "": not recorded
    std::string user;               // the user it belongs to, with server
};

// Results of seenLoad.
#define SEEN_LOADED   1    // state holds what was saved
#define SEEN_MISSING  0    // no file yet; state is SEEN_NONE
#define SEEN_DAMAGED -1    // unreadable, malformed, too big or not a plain file; state is SEEN_NONE

// The state file's path for a program name; 0 when neither XDG_STATE_HOME
// (absolute) nor HOME (absolute) names a base, or the name is no file name.
int  seenPath(const char *name, std::string *path);
int  seenLoad(const std::string &path, SeenState *state);
// Writes state atomically (a temporary file beside it, flushed to disk, then
// renamed over it), making the folders on the way (0700) and the file 0600.
// POP3 ids beyond SEEN_IDS_MAX are left out from the oldest; a state whose
// server or user is over SEEN_ACCOUNT_MAX bytes, or with a user but no
// server, is not saved, nor one of more than SEEN_FOLDERS_MAX folders. A link or any other non-folder in the file's place
// is replaced, never written through.
// 1 when written, else 0 with a diagnostic line and the old file unchanged.
int  seenSave(const std::string &path, const SeenState &state);

// 1 when state was saved for this server and user; 0 for another account
// and for a state that names none (a file of an older version, whose
// account cannot be told: the caller takes the mailbox as known rather than
// announce another account's mail).
int  seenBelongsTo(const SeenState &state, const char *server, const char *user);

// What a check may announce, given the state it loaded. A state of another
// kind or SEEN_NONE (a first check, a damaged file) lets nothing be new: the
// check takes what is there as known and saves it.
//
// POP3: the indexes (in order) of the server's ids that are not known. Of a
// listing longer than SEEN_IDS_MAX only the last SEEN_IDS_MAX can be new,
// since only those are kept: older ones are never announced twice.
std::vector<size_t> seenNewIds(const SeenState &state, const std::vector<std::string> &ids);
// IMAP: the lowest UID that is new in a mailbox of uidValidity; 0 when
// nothing known applies (no IMAP state, or the mailbox was made anew with
// another UIDVALIDITY, or no higher UID can exist).
uint32_t seenFirstNewUid(const SeenState &state, uint32_t uidValidity);
// SEEN_FOLDERS: the record of the folder of that name, or null.
SeenFolder *seenFolder(SeenState &state, const std::string &name);
