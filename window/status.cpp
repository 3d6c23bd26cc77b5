// The hamster's status text and its new-mail notice. Both are worked out
// from the worker's record of its last check when a state message arrives;
// the state messages themselves carry nothing more than before.
#include "window/status.h"

#include "mailwatch/biff.h"
#include "mailwatch/headers.h"
#include "mailwatch/server.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "settings/prefs.h"
#include "window/biffwin.h"
#include "window/label.h"
#include "window/mailer.h"
#include "window/notice.h"
#include "window/tray.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

static struct {
    int notify = NOTIFY_FULL;   // the profile's NOTIFY
    ULONG seenChecks = 0;   // checks of the worker's record looked at so far
    HPOINTER hptrIcon = 0;  // the notice's icon, loaded at the first notice
    ULONG noticeId = 0;     // the service's id of this hamster's last notice, which the next replaces while up;
                            // written by the service's answer on this thread
    std::string newest;     // "Sender — Subject" of the newest message told of, while mail waits
    bool shownAny = false;  // a notice has been shown
    std::chrono::steady_clock::time_point shown;   // when the last notice was shown
    NewMail held = {};      // new mail of a notice held back until NOTICE_GAP_MS are up; fresh 0: none
    bool duePosted = false; // STATUS_NOTICE_DUE is on its way
    bool sound = true;      // the profile's SOUND: the notice asks for the desktop's new-mail sound
    bool noticeUp = false;  // the last notice may still be on the screen: not closed, not withdrawn
    NewMail noticed = {};   // the new mail the last notice told of, for its Mark read
    bool hoverWoke = false; // a move woke a check, which had not ended at the last move
    ULONG hoverAfter = 0;   // the checks ended when it did
} status;

void statusInit(int notify)
{
    status = {};
    status.notify = notify;
}

void statusSetNotify(int notify)
{
    status.notify = notify;
}

void statusSetSound(int sound)
{
    status.sound = sound != 0;
}

// The notification service is asked whether it reads markup once the
// hamster is on the screen, so that the session bus costs the start nothing
// and the answer is still there long before the first notice.
void statusShown()
{
    if (status.notify != NOTIFY_OFF) WinNotifyMarkup();
}

static const char *stateWords(ULONG msg)
{
    switch (msg) {
    case BIFF_WAIT: return "Asleep until the next check";
    case BIFF_POLL: return "Checking the mailbox";
    case BIFF_MAIL: return "Mail is waiting";
    default: return "The check failed";
    }
}

static void countWords(int count, char *text, int size)
{
    if (count == 0)
        snprintf(text, size, "no messages");
    else
        snprintf(text, size, "%d message%s", count, count == 1 ? "" : "s");
}

// "Sender — Subject" of a message, cleaned and cut as the notice's lines are.
static std::string messageWords(const MailHeaders &headers)
{
    NoticeMessage message = {headers.sender, headers.subject};
    NoticeText text;
    if (!noticeText(NOTICE_MESSAGES, "", 1, &message, 1, false, &text)) return std::string();
    return text.body;
}

// With several folders (FOLDERS), the folders with unseen mail and their
// counts, their names cleaned as a header's: "Unseen: INBOX 2, Lists 1",
// then "and N more" for those not named.
static std::string folderWords(const NewMail &found)
{
    std::string words;
    int named = found.mailFolders < NEWMAIL_FOLDERS_SHOWN ? found.mailFolders : NEWMAIL_FOLDERS_SHOWN;
    for (int i = 0; i < named; i++) {
        char name[NEWMAIL_FOLDER_SIZE];
        headerClean(found.mailFolder[i], strnlen(found.mailFolder[i], sizeof found.mailFolder[i]), name, sizeof name,
                    40);
        words += std::string(i ? ", " : "Unseen: ") + name + " " + std::to_string(found.mailCount[i]);
    }
    if (found.mailFolders > named) words += " and " + std::to_string(found.mailFolders - named) + " more";
    return words;
}

// Two lines: the state (with the cause of a failure), then the last check:
//   Mail is waiting
//   Last check at 14:05:09: 3 messages
// and under NOTIFY=2, while mail waits, a third with the newest message told
// of: "Newest: Sender — Subject"; with several folders, one more that names
// those with unseen mail.
// A failed check has no count, so its second line gives the time alone;
// before the first check there is no time.
// Every piece from outside the program (the failure's detail, the newest
// message's sender and subject) goes through headerClean, so that none of
// them adds a line or turns the text around.
// For a state message and a check (null: none yet), into text of size bytes.
static void checkText(ULONG msg, const BiffCheck *check, char *text, int size)
{
    char state[320];
    if (msg == BIFF_FAIL && check && check->result < 0) {
        char detail[sizeof check->detail];
        headerClean(check->detail, strnlen(check->detail, sizeof check->detail), detail, sizeof detail,
                    (int)sizeof detail);
        snprintf(state, sizeof state, "%s: %s%s%s", stateWords(msg), serverCauseText(check->cause),
                 detail[0] ? " " : "", detail);
    } else {
        snprintf(state, sizeof state, "%s", stateWords(msg));
    }
    if (!check) {
        snprintf(text, size, "%s\nNo check yet", state);
        return;
    }
    char at[16] = "?";
    time_t when = (time_t)check->when;
    struct tm local;
    if (localtime_r(&when, &local)) strftime(at, sizeof at, "%H:%M:%S", &local);
    if (check->result < 0) {
        snprintf(text, size, "%s\nLast check at %s", state, at);
        return;
    }
    char count[40];
    countWords(check->result, count, sizeof count);
    std::string newest = check->found.named > 0 ? messageWords(check->found.headers[0]) : status.newest;
    std::string folders = check->result > 0 ? folderWords(check->found) : "";
    if (!folders.empty()) folders = "\n" + folders;
    if (status.notify == NOTIFY_FULL && check->result > 0 && !newest.empty())
        snprintf(text, size, "%s\nLast check at %s: %s%s\nNewest: %s", state, at, count, folders.c_str(),
                 newest.c_str());
    else
        snprintf(text, size, "%s\nLast check at %s: %s%s", state, at, count, folders.c_str());
}

// The account's label first (window/label.h), where there is one, so that
// two hamsters tell apart; then the check's lines, and under them, while it
// holds, why the profile's commands were refused: the user learns why
// PASSCMD or ONMAIL does not run; and the profile's damaged value where the
// failed check did not name it.
void statusText(ULONG msg, const BiffCheck *check, char *text, int size)
{
    char label[LABEL_SIZE];
    accountLabel(label, sizeof label);
    size_t used = 0;
    if (label[0]) {
        int n = snprintf(text, size, "%s\n", label);
        used = n < 0 ? 0 : size_t(n) < size_t(size) ? size_t(n) : size_t(size) - 1;
    }
    checkText(msg, check, text + used, size - int(used));
    const char *refusal = commandRefusal();
    used = strlen(text);
    if (refusal[0] && used + 1 < size_t(size)) snprintf(text + used, size_t(size) - used, "\n%s", refusal);
    char damage[SETTING_DAMAGE_SIZE];
    copyProfileDamage(damage);
    bool told = msg == BIFF_FAIL && check && check->cause == SERVER_CAUSE_PROFILE;
    used = strlen(text);
    if (damage[0] && !told && used + 1 < size_t(size)) snprintf(text + used, size_t(size) - used, "\n%s", damage);
}

// "N new for <account>" with the program as the application, replacing this
// hamster's last notice; the body as NOTIFY allows. Markup is escaped unless
// the service has said it reads none.
static void notifyMail(HWND hwnd, const NewMail &found)
{
    char label[LABEL_SIZE];
    accountLabel(label, sizeof label);
    NoticeMessage messages[NEWMAIL_NAMED];
    for (int i = 0; i < found.named; i++)
        messages[i] = {found.headers[i].sender, found.headers[i].subject, found.folder[i]};
    NoticeText text;
    if (!noticeText((NoticeDetail)status.notify, label, found.fresh, messages, found.named,
                    WinNotifyMarkup() != 0, &text))
        return;
    if (!status.hptrIcon) status.hptrIcon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    // Mark read where the messages are known by UID (IMAP).
    ULONG flags = NF_OPEN | (status.sound ? NF_SOUND : 0) | (found.lastUid ? NF_MARK_READ : 0);
    if (!status.noticeUp) status.noticeId = 0;   // one closed is not replaced: the new one comes anew
    status.noticed = found;
    status.noticeUp = WinNotify(hwnd, programName, text.summary, text.body, status.hptrIcon, flags, &status.noticeId);
}

// Mail that is no longer waiting takes its notice away.
static void withdrawNotice()
{
    if (!status.noticeUp) return;
    status.noticeUp = false;
    if (status.noticeId) WinNotifyClose(status.noticeId);
}

// The cases: another program's notice, or one replaced since: nothing;
// Open: the mail reader; Mark read: the messages this notice told of.
void statusNoticeAction(ULONG id, ULONG action)
{
    if (!id || id != status.noticeId) return;
    if (action == NA_OPEN) mailerOpen();
    if (action == NA_MARK_READ) biffMarkRead(&status.noticed);
}

// The cases: another program's notice, or one replaced since: nothing; ours
// withdrawn or expired: it is down; ours dismissed by the user: down too,
// and as the messages it named are never told again (mailwatch/newmail.h)
// it is never shown again; the next notice starts anew rather than
// replacing it. Its id stays: a service may tell of a click on it after it
// closed it.
void statusNoticeClosed(ULONG id, ULONG reason)
{
    if (!id || id != status.noticeId) return;
    if (reason == NC_DISMISSED && status.noticeUp) diag("notification %lu dismissed\n", (unsigned long)id);
    status.noticeUp = false;
}

static long long msSinceShown()
{
    auto age = std::chrono::steady_clock::now() - status.shown;
    return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

// found is a copy: it may be the notice held back, which this clears.
static void showNotice(HWND hwnd, NewMail found)
{
    status.held = {};
    status.shownAny = true;
    status.shown = std::chrono::steady_clock::now();
    notifyMail(hwnd, found);
}

// New mail of a later check joins a notice held back: the counts add up, and
// its messages, being newer, come first.
static void holdNewMail(const NewMail &found)
{
    NewMail joined = found;
    joined.fresh = status.held.fresh + found.fresh;
    // Both checks' messages in one range of UIDs, from the older's first on.
    if (status.held.lastUid && status.held.uidValidity == found.uidValidity) joined.firstUid = status.held.firstUid;
    for (int i = 0; i < status.held.named && joined.named < NEWMAIL_NAMED; i++) {
        memcpy(joined.folder[joined.named], status.held.folder[i], sizeof joined.folder[0]);
        joined.headers[joined.named++] = status.held.headers[i];
    }
    status.held = joined;
}

// A server can bring new mail as often as it likes; the desktop gets one
// notice in NOTICE_GAP_MS at most. New mail that comes sooner is held back,
// later new mail joins it, and it is shown when the time is up.
static void offerNotice(HWND hwnd, const NewMail &found)
{
    long long since = status.shownAny ? msSinceShown() : NOTICE_GAP_MS;
    if (since >= NOTICE_GAP_MS && !status.held.fresh) {
        showNotice(hwnd, found);
        return;
    }
    holdNewMail(found);
    if (since >= NOTICE_GAP_MS) {
        showNotice(hwnd, status.held);
        return;
    }
    if (!status.duePosted)
        status.duePosted = WinPostMsgAfter((ULONG)(NOTICE_GAP_MS - since), hwnd, STATUS_NOTICE_DUE, MPVOID, MPVOID);
}

void statusNoticeDue(HWND hwnd)
{
    status.duePosted = false;
    if (!status.held.fresh) return;
    if (msSinceShown() >= NOTICE_GAP_MS) {
        showNotice(hwnd, status.held);
        return;
    }
    NewMail held = status.held;
    status.held = {};
    offerNotice(hwnd, held);
}

// The cases: a check not looked at before that found new messages offers a
// notice (the worker tells which are new); one that found none, or failed,
// offers nothing. A check with nothing waiting forgets the newest message,
// drops a notice held back and withdraws the one shown; so does one that
// found the messages told of read (in another program, say).
static void noticeNewMail(HWND hwnd, const BiffCheck &check)
{
    if (check.checks == status.seenChecks) return;
    status.seenChecks = check.checks;
    if (check.result == 0) {
        status.newest.clear();
        status.held = {};
    }
    if (check.result == 0 || (check.result > 0 && check.found.toldRead)) withdrawNotice();
    if (check.result < 0 || check.found.fresh <= 0) return;
    if (check.found.named > 0) status.newest = messageWords(check.found.headers[0]);
    if (status.notify != NOTIFY_OFF)
        offerNotice(hwnd, check.found);
    else
        diag("new mail not notified: notifications off\n");
}

void statusShow(HWND hwnd, ULONG msg)
{
    BiffCheck check;
    bool any = biffLastCheck(&check);
    char text[1024];
    statusText(msg, any ? &check : nullptr, text, sizeof text);
    WinSetToolTip(hwnd, text);
    trayText(text);
    if (any && msg != BIFF_POLL) noticeNewMail(hwnd, check);
}

// The check a move woke counts from the wake on: until it has ended, later
// moves find the last check's end as old as before, and would each queue
// another check behind the one under way.
int statusHoverWakes()
{
    BiffCheck check;
    bool any = biffLastCheck(&check);
    ULONG ended = any ? check.checks : 0;
    if (status.hoverWoke && ended == status.hoverAfter) return 0;
    if (any && check.ageMs < HOVER_QUIET_MS) return 0;
    status.hoverWoke = true;
    status.hoverAfter = ended;
    return 1;
}
