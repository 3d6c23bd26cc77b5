// New mail by identity. The cases of one check are:
//   nothing known applies (no state, a damaged one, another account, another
//     UIDVALIDITY)   what is there becomes known; nothing is new
//   IMAP with UIDVALIDITY   new: unseen messages above the highest UID told of
//   IMAP with FOLDERS       the same in each folder, by its own UIDVALIDITY
//   POP3 with UIDL          new: ids not known before; the known ids become
//                           those on the server now
//   neither                 new: as many as the count rose since the last check
// A failed check changes nothing.
#include "mailwatch/newmail.h"

#include "mailwatch/imapfolders.h"
#include "mailwatch/imaphost.h"
#include "mailwatch/imapnew.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/onmail.h"
#include "mailwatch/pop3.h"
#include "platform/dos.h"
#include "settings/prefs.h"
#include "settings/seen.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// The worker's memory of what it told of; only the worker thread touches it.
static struct {
    std::string path;          // the state file, "" when there is none to keep
    SeenState seen;            // what was told of, as loaded and since updated
    std::string host, user;    // the account of the last check; host "" before a check
    int named = NEWMAIL_NAMED; // headers read per check: 0 unless NOTIFY shows them
    int lastCount = 0;         // the last successful check's count, for the count rule
    std::string onMail;        // the profile's ONMAIL, "" for none
    uint32_t toldFirst = 0;    // IMAP: the lowest UID told of in this run that may still be unseen;
                               // 0: all told of are read (or none was told of)
    std::string foldersSpec;   // FOLDERS as last set; "" none
    bool foldersOn = false;    // folders holds names: IMAP checks count them
    ImapFolders folders;       // what FOLDERS asks for and the last count found
    std::set<std::string> toldIn;   // FOLDERS: folders with mail told of in this run that was
                                    // unseen at the last check
} memo;

// What one check found out, for its steps on the open session.
struct Judging {
    NewMail *found;
    bool judged;     // told by identity: the count rule does not apply
    bool changed;    // memo.seen changed and is to be saved
};

void newmailSetNotices(int notify, const char *onMail)
{
    memo.named = notify == NOTIFY_FULL ? NEWMAIL_NAMED : 0;
    memo.onMail = onMail ? onMail : "";
}

void newmailSetFolders(const char *folders)
{
    std::string spec = folders ? folders : "";
    if (spec == memo.foldersSpec) return;
    memo.foldersSpec = spec;
    memo.folders = ImapFolders();
    memo.toldIn.clear();
    memo.foldersOn = !spec.empty() && imapFoldersParse(spec.c_str(), &memo.folders);
    if (!spec.empty() && !memo.foldersOn) diag("FOLDERS names no folder that can be sent: the server's mailbox is watched\n");
}

void newmailBegin(const char *name, int notify, const char *onMail)
{
    memo.seen = SeenState();
    memo.path.clear();
    memo.host.clear();
    memo.user.clear();
    memo.lastCount = 0;
    memo.toldFirst = 0;
    newmailSetNotices(notify, onMail);
    if (!seenPath(name, &memo.path)) {
        diag("new mail state not kept: no state folder\n");
        memo.path.clear();
        return;
    }
    if (seenLoad(memo.path, &memo.seen) == SEEN_DAMAGED)
        diag("new mail state %s damaged: the mailbox is taken as known\n", memo.path.c_str());
}

static void decodeBlock(const char *block, size_t size, NewMail *found)
{
    MailHeaders *headers = &found->headers[found->named++];
    if (!headersDecode(block ? block : "", block ? size : 0, headers)) headers->sender[0] = headers->subject[0] = '\0';
}

// A state of kind for the account being checked, with nothing known yet.
static void startState(SeenKind kind)
{
    memo.seen = SeenState();
    memo.seen.kind = kind;
    memo.seen.server = memo.host;
    memo.seen.user = memo.user;
    memo.toldFirst = 0;
}

/* IMAP */

// Nothing known applies: the highest UID there is becomes the one told of,
// from UIDNEXT where the server gave it, else from the unseen messages.
static int imapTakeAsKnown(ImapSession *session, Judging *judging)
{
    unsigned long highest = session->uidNext > 1 ? session->uidNext - 1 : 0;
    if (!session->uidNext) {
        ImapNews news;
        if (!imapNewSince(session, 1, 0, &news)) return 0;
        highest = news.highest;
    }
    startState(SEEN_IMAP);
    memo.seen.uidValidity = (uint32_t)session->uidValidity;
    memo.seen.highestUid = (uint32_t)highest;
    judging->judged = judging->changed = true;
    return 1;
}

// Whether the messages told of are still unseen. The cases: none waits to
// be read: nothing to ask; they start at first, which this check searched
// from: its count tells; they start lower: one search more counts them.
// Once none is unseen the check says so, and they are forgotten.
static int imapToldStep(ImapSession *session, uint32_t first, const ImapNews &news, NewMail *found)
{
    if (found->fresh > 0 && !memo.toldFirst) memo.toldFirst = first;
    if (!memo.toldFirst) return 1;
    unsigned long unseen = news.count;
    if (memo.toldFirst < first) {
        ImapNews told;
        int ok = imapNewSince(session, memo.toldFirst, 0, &told);
        unseen = told.count;
        imapNewsFree(&told);
        if (!ok) return 0;
    }
    if (unseen) return 1;
    found->toldRead = 1;
    memo.toldFirst = 0;
    diag("new mail told of is read\n");
    return 1;
}

/* IMAP with FOLDERS */

// A folder's name as shown: UTF-8, cut between characters; "" for INBOX.
static void showName(const std::string &name, char out[NEWMAIL_FOLDER_SIZE])
{
    char text[IMAP_MAILBOX_SIZE * 2];
    if (name == "INBOX") {
        out[0] = '\0';
        return;
    }
    imapMailboxText(name.c_str(), text, sizeof text);
    size_t n = strlen(text);
    if (n >= NEWMAIL_FOLDER_SIZE) {
        n = NEWMAIL_FOLDER_SIZE - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    }
    memcpy(out, text, n);
    out[n] = '\0';
}

// The new messages of one folder into found, its headers behind those of
// the folders before it; the highest UID seen goes into *top. 1, or 0 when
// the session failed.
static int folderNews(ImapSession *session, size_t index, uint32_t first, uint32_t *top, NewMail *found)
{
    int named = memo.named < NEWMAIL_FETCH_MAX ? memo.named : NEWMAIL_FETCH_MAX;
    named = named > NEWMAIL_NAMED - found->named ? NEWMAIL_NAMED - found->named : named;
    ImapNews news;
    int ok = imapFolderNewSince(session, index, first, named, &news);
    if (ok) {
        const std::string &name = session->folders->found[index].name;
        long room = 0x7FFFFFFF - found->fresh;
        found->fresh += news.count > room ? (int)room : (int)news.count;
        found->fetches += news.fetches;
        for (int i = 0; i < news.listed && found->named < NEWMAIL_NAMED; i++) {
            showName(name, found->folder[found->named]);
            decodeBlock(news.blocks[i], news.sizes[i], found);
        }
        if (news.count) memo.toldIn.insert(name);
        if (news.highest > *top) *top = (uint32_t)news.highest;
    }
    imapNewsFree(&news);
    return ok;
}

// The folders with unseen mail, for the status text; and whether the mail
// told of is read: none of the folders it came in has unseen mail now.
static void foldersSummary(const ImapFolders *folders, NewMail *found)
{
    std::set<std::string> stillUnseen;
    for (const ImapFolderCount &folder : folders->found) {
        if (folder.unseen <= 0) continue;
        stillUnseen.insert(folder.name);
        if (found->mailFolders < NEWMAIL_FOLDERS_SHOWN) {
            showName(folder.name, found->mailFolder[found->mailFolders]);
            if (folder.name == "INBOX") snprintf(found->mailFolder[found->mailFolders], NEWMAIL_FOLDER_SIZE, "INBOX");
            found->mailCount[found->mailFolders] = folder.unseen;
        }
        found->mailFolders++;
    }
    if (memo.toldIn.empty()) return;
    for (const std::string &name : memo.toldIn)
        if (stillUnseen.count(name)) return;
    memo.toldIn.clear();
    found->toldRead = 1;
    diag("new mail told of is read\n");
}

// Each folder by its own identity. The cases of a folder are: nothing known
// of it (no state of folders, a folder new to the watch, another
// UIDVALIDITY): what is there becomes known; UIDNEXT above the highest UID
// known and unseen mail in it: its unseen messages above that UID are new;
// else nothing is new, and the highest UID follows UIDNEXT. A folder gone
// from the server drops out of the state.
static int foldersStep(ImapSession *session, Judging *judging)
{
    ImapFolders *folders = session->folders;
    NewMail *found = judging->found;
    bool fresh = memo.seen.kind != SEEN_FOLDERS;
    std::unordered_map<std::string, SeenFolder> known;
    if (!fresh)
        for (const SeenFolder &folder : memo.seen.folders) known[folder.name] = folder;
    std::vector<SeenFolder> now;
    judging->judged = true;
    bool elsewhere = false, changed = fresh;
    int ok = 1;
    for (size_t i = 0; i < folders->found.size(); i++) {
        const ImapFolderCount &folder = folders->found[i];
        if (!folder.uidValidity || folder.name.size() > SEEN_FOLDER_NAME_MAX) continue;
        SeenFolder record;
        record.name = folder.name;
        record.uidValidity = (uint32_t)folder.uidValidity;
        uint32_t top = folder.uidNext > 1 ? (uint32_t)(folder.uidNext - 1) : 0;
        auto was = known.find(folder.name);
        if (was == known.end() || was->second.uidValidity != record.uidValidity) {
            record.highestUid = top;
            changed = true;
        } else {
            record.highestUid = was->second.highestUid;
            if (ok && top > record.highestUid && folder.unseen > 0 && record.highestUid < UINT32_MAX) {
                elsewhere = elsewhere || folder.name != folders->idle;
                ok = folderNews(session, i, record.highestUid + 1, &top, found);
            }
            if (ok && top > record.highestUid) {
                record.highestUid = top;
                changed = true;
            }
        }
        now.push_back(record);
    }
    changed = changed || now.size() != memo.seen.folders.size();
    if (fresh) startState(SEEN_FOLDERS);
    memo.seen.folders = std::move(now);
    judging->changed = judging->changed || changed;
    if (ok && elsewhere) ok = imapFoldersReturn(session);
    foldersSummary(folders, found);
    return ok;
}

static int imapStep(ImapSession *session, void *context)
{
    Judging *judging = (Judging *)context;
    if (session->folders) return foldersStep(session, judging);
    if (!session->uidValidity) return 1;   // no identity to go by: the count rule
    uint32_t first = seenFirstNewUid(memo.seen, (uint32_t)session->uidValidity);
    if (!first) return imapTakeAsKnown(session, judging);
    ImapNews news;
    int named = memo.named < NEWMAIL_FETCH_MAX ? memo.named : NEWMAIL_FETCH_MAX;
    int ok = imapNewSince(session, first, named, &news);
    judging->judged = true;
    if (ok) {
        NewMail *found = judging->found;
        found->fresh = news.count > 0x7FFFFFFF ? 0x7FFFFFFF : (int)news.count;
        found->fetches = news.fetches;
        if (news.count > 0) {
            found->uidValidity = session->uidValidity;
            found->firstUid = first;
            found->lastUid = news.highest;
        }
        for (int i = 0; i < news.listed && i < NEWMAIL_NAMED; i++) decodeBlock(news.blocks[i], news.sizes[i], found);
        if (news.highest > memo.seen.highestUid) {
            memo.seen.highestUid = (uint32_t)news.highest;
            judging->changed = true;
        }
        ok = imapToldStep(session, first, news, found);
    }
    imapNewsFree(&news);
    return ok;
}

/* POP3 */

// The newest new messages' headers, newest first: the new ones come last in
// the listing, whose first kept id is message first + 1. As a PopStep gives.
static int popNameNewest(int stream, const std::vector<size_t> &fresh, size_t first, NewMail *found)
{
    int named = memo.named < NEWMAIL_FETCH_MAX ? memo.named : NEWMAIL_FETCH_MAX;
    if (named > NEWMAIL_NAMED) named = NEWMAIL_NAMED;
    std::vector<char> block(NEWMAIL_BLOCK_MAX);
    for (size_t k = 0; k < fresh.size() && found->named < named; k++) {
        size_t index = first + fresh[fresh.size() - 1 - k];
        found->fetches++;
        long size = popTop(stream, (int)index + 1, block.data(), block.size());
        if (size < 0) return size == -1 ? -1 : 0;
        decodeBlock(block.data(), (size_t)size, found);
    }
    return 1;
}

// No more ids are listed than the state keeps, whatever the server sends.
// A check that fails changes nothing, not even in memory: its new mail is
// told by the next one.
static int popStep(int stream, int count, void *context)
{
    (void)count;
    Judging *judging = (Judging *)context;
    std::vector<std::string> ids;
    size_t first = 0;
    int listed = popUidl(stream, SEEN_IDS_MAX, &ids, &first);
    if (listed == 0) return 1;   // no UIDL: the count rule
    judging->judged = true;      // a broken listing tells of nothing
    if (listed < 0) return listed == -1 ? -1 : 0;
    int ok = 1;
    if (memo.seen.kind == SEEN_POP3) {
        std::vector<size_t> fresh = seenNewIds(memo.seen, ids);
        judging->found->fresh = (int)fresh.size();
        ok = popNameNewest(stream, fresh, first, judging->found);
        if (ok < 0) {
            memset(judging->found, 0, sizeof *judging->found);
            return ok;
        }
    }
    if (memo.seen.kind != SEEN_POP3 || memo.seen.ids != ids) {
        startState(SEEN_POP3);
        memo.seen.ids = std::move(ids);
        judging->changed = true;
    }
    return ok;
}

/* One check */

// What another account left tells nothing about this one. The cases: the
// account changed in this run (the setup dialog): the last count is
// forgotten too; the state, loaded or kept, is another account's (the
// profile was changed between runs) or names none (a file of an older
// version): it is dropped, and the check takes what is there as known.
static void forgetOtherAccount(const char *host, const char *user)
{
    if (!memo.host.empty() && (memo.host != host || memo.user != user)) memo.lastCount = 0;
    memo.host = host;
    memo.user = user;
    if (memo.seen.kind != SEEN_NONE && !seenBelongsTo(memo.seen, host, user)) {
        diag("new mail state is not of this account: the mailbox is taken as known\n");
        memo.seen = SeenState();
    }
}

int newmailCheck(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept,
                 NewMail *found)
{
    memset(found, 0, sizeof *found);
    forgetOtherAccount(host, user);
    Judging judging = {found, false, false};
    if (kept) kept->folders = memo.foldersOn ? &memo.folders : nullptr;
    int count = imapIsHost(host) ? imapWatchThen(host, user, secret, mechanism, kept, imapStep, &judging)
                                 : popCheckThen(host, user, secret, mechanism, popStep, &judging);
    if (count < 0) return count;
    if (!judging.judged) found->fresh = count > memo.lastCount ? count - memo.lastCount : 0;
    memo.lastCount = count;
    if (judging.changed && !memo.path.empty()) seenSave(memo.path, memo.seen);
    if (found->fresh > 0) diag("new mail: %d new, %d named\n", found->fresh, found->named);
    if (found->fresh > 0 && !memo.onMail.empty()) onMailRun(memo.onMail.c_str(), found->fresh, count, host);
    return count;
}
