// New mail by identity. The cases of one check are:
//   nothing known applies (no state, a damaged one, another account, another
//     UIDVALIDITY)   what is there becomes known; nothing is new
//   IMAP with UIDVALIDITY   new: unseen messages above the highest UID told of
//   POP3 with UIDL          new: ids not known before; the known ids become
//                           those on the server now
//   neither                 new: as many as the count rose since the last check
// A failed check changes nothing.
#include "mailwatch/newmail.h"

#include "mailwatch/imapnew.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/onmail.h"
#include "mailwatch/pop3.h"
#include "platform/dos.h"
#include "settings/prefs.h"
#include "settings/seen.h"

#include <cstdlib>
#include <cstring>
#include <string>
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

static int imapStep(ImapSession *session, void *context)
{
    Judging *judging = (Judging *)context;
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
