// The hamster's status text and its new-mail notice. Both are worked out
// from the worker's record of its last check when a state message arrives;
// the state messages themselves carry nothing more than before.
#include "window/status.h"

#include "mailwatch/biff.h"
#include "mailwatch/server.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "settings/prefs.h"
#include "window/biffwin.h"
#include "window/tray.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

static struct {
    int notify = NOTIFY_FULL;   // the profile's NOTIFY
    ULONG seenChecks = 0;   // checks of the worker's record looked at so far
    int knownCount = 0;     // messages found by the last check that gave a count
    HPOINTER hptrIcon = 0;  // the notice's icon, loaded at the first notice
    bool shownAny = false;  // a notice has been shown
    std::chrono::steady_clock::time_point shown;   // when the last notice was shown
    int heldCount = 0;      // the count of a notice held back until NOTICE_GAP_MS are up; 0: none
    bool duePosted = false; // STATUS_NOTICE_DUE is on its way
} status;

void statusInit(int notify)
{
    status = {};
    status.notify = notify;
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

// Two lines: the state (with the cause of a failure), then the last check:
//   Mail is waiting
//   Last check at 14:05:09: 3 messages
// A failed check has no count, so its second line gives the time alone;
// before the first check there is no time.
// For a state message and a check (null: none yet), into text of size bytes.
static void statusText(ULONG msg, const BiffCheck *check, char *text, int size)
{
    char state[160];
    if (msg == BIFF_FAIL && check && check->result < 0)
        snprintf(state, sizeof state, "%s: %s%s%s", stateWords(msg), serverCauseText(check->cause),
                 check->detail[0] ? " " : "", check->detail);
    else
        snprintf(state, sizeof state, "%s", stateWords(msg));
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
    snprintf(text, size, "%s\nLast check at %s: %s", state, at, count);
}

// The summary names the program and the server, never the user or password.
static void notifyMail(int count)
{
    AccountSettings account;
    copyAccount(&account);
    char summary[ACCOUNT_TEXT_SIZE + IDENTITY_SIZE + 32];
    snprintf(summary, sizeof summary, "%s: new mail on %s", programName, account.host);
    explicit_bzero(&account, sizeof account);
    char body[64];
    countWords(count, body, sizeof body);
    strncat(body, " in the mailbox", sizeof body - strlen(body) - 1);
    if (!status.hptrIcon) status.hptrIcon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    WinNotify(programName, summary, body, status.hptrIcon);
}

static long long msSinceShown()
{
    auto age = std::chrono::steady_clock::now() - status.shown;
    return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

static void showNotice(int count)
{
    status.heldCount = 0;
    status.shownAny = true;
    status.shown = std::chrono::steady_clock::now();
    notifyMail(count);
}

// A server can make the count go up and down as often as it likes; the
// desktop gets one notice in NOTICE_GAP_MS at most. One that comes sooner is
// held back with its count, a later one replaces it, and it is shown when
// the time is up.
static void offerNotice(HWND hwnd, int count)
{
    long long since = status.shownAny ? msSinceShown() : NOTICE_GAP_MS;
    if (since >= NOTICE_GAP_MS) {
        showNotice(count);
        return;
    }
    status.heldCount = count;
    if (!status.duePosted)
        status.duePosted = WinPostMsgAfter((ULONG)(NOTICE_GAP_MS - since), hwnd, STATUS_NOTICE_DUE, MPVOID, MPVOID);
}

void statusNoticeDue(HWND hwnd)
{
    status.duePosted = false;
    if (!status.heldCount) return;
    long long since = msSinceShown();
    if (since >= NOTICE_GAP_MS) showNotice(status.heldCount);
    else offerNotice(hwnd, status.heldCount);
}

// The cases: a check not looked at before that gave a count notifies when the
// count is above the one before it, and becomes the count to beat; a failed
// check changes nothing, so mail seen before a failure is not told again. A
// notice held back takes the newer count, and is dropped when the mailbox
// holds no mail any more.
static void noticeNewMail(HWND hwnd, const BiffCheck &check)
{
    if (check.checks == status.seenChecks) return;
    status.seenChecks = check.checks;
    if (check.result < 0) return;
    if (check.result > status.knownCount) {
        if (status.notify != NOTIFY_OFF)
            offerNotice(hwnd, check.result);
        else
            diag("new mail not notified: notifications off\n");
    } else if (status.heldCount) {
        status.heldCount = check.result;
    }
    status.knownCount = check.result;
}

void statusShow(HWND hwnd, ULONG msg)
{
    BiffCheck check;
    bool any = biffLastCheck(&check);
    char text[320];
    statusText(msg, any ? &check : nullptr, text, sizeof text);
    WinSetToolTip(hwnd, text);
    trayText(text);
    if (any && msg != BIFF_POLL) noticeNewMail(hwnd, check);
}

int statusHoverWakes()
{
    BiffCheck check;
    return !biffLastCheck(&check) || check.ageMs >= HOVER_QUIET_MS;
}
