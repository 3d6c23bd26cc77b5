// The mail-check worker. It sleeps on its wake event for the account's
// interval, runs one POP3 or IMAP check and tells the hamster window what it
// is doing by posting BIFF_WAIT, BIFF_POLL, BIFF_MAIL or BIFF_FAIL. After mail
// or a failure it sleeps without a time-out until the user wakes it. Over
// IMAP with IDLE it keeps the session and sleeps in IDLE, so the server can
// wake it too.
//
// The user-interface thread starts, wakes and stops the worker; the two meet
// only at the wake event, the stop and done flags, the account (through
// copyAccount), the abort of a check and the posted messages.
#include "mailwatch/biff.h"

#include "mailwatch/imap.h"
#include "mailwatch/imapfolders.h"
#include "mailwatch/imapmark.h"
#include "mailwatch/line.h"
#include "mailwatch/newmail.h"
#include "mailwatch/passcmd.h"
#include "mailwatch/pop3.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"
#include "mailwatch/token.h"
#include "platform/dos.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "settings/prefs.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#define BIFF_STACK_SIZE   0x4000    // bytes of stack asked for the worker
#define BIFF_STOP_WAIT    5000      // ms biffStop waits for the worker's end at most
#define INTERVAL_MAX      4294967   // s: the longest wait whose ms fit in 32 bits below
                                    // SEM_INDEFINITE_WAIT

static struct {
    std::atomic<HWND> hwnd{0};          // the window the states go to: set by biffStart before
                                        // the worker exists, read by the worker
    std::atomic<HEV> event{0};          // wake event, 0 when none: created, posted and closed by
                                        // the user-interface thread; reset and waited on by the worker
    std::atomic<bool> started{false};   // the worker runs or has run (user-interface thread only)
    std::atomic<bool> stopFlag{false};  // set once by biffStop; the worker ends when it sees it
    std::atomic<bool> doneFlag{false};  // set once by the worker as its last act; read by biffStop
    std::atomic<HEV> ended{0};          // posted by the worker as its last act, so biffStop wakes
                                        // the moment it ends; made by biffStart, closed by biffStop
    std::atomic<bool> reconnect{false}; // set by biffReconnect; taken by the worker before its
                                        // next check, which then makes a new IMAP session
} biff;

// Mark read asked from a notice: written by the user-interface thread,
// taken by the worker before its next check.
static struct {
    std::mutex lock;        // guards both fields
    bool asked = false;     // a request waits
    ImapMarked marked = {}; // its messages
} markRequest;

// Sign in... asked from the setup dialog: set by the user-interface thread,
// taken by the worker before its next check.
static std::atomic<bool> signInAsked{false};

// The server's folders asked for from the setup dialog: asked set by the
// user-interface thread and taken by the worker before its next check,
// which fills the answer.
static struct {
    std::mutex lock;            // guards the four fields
    bool asked = false;
    ImapFolderChoices choices;  // the last answer
    std::string why;            // why it lists nothing, in words
} folderList;

// The last check's outcome: written by the worker, read by the window.
static struct {
    std::mutex lock;                               // guards both fields
    BiffCheck last = {};                           // ageMs unused here
    std::chrono::steady_clock::time_point ended;   // when it ended, for ageMs
} lastCheck;

// The worker's own state; only the worker thread touches it, but for the
// kept session's record, which biffStart makes before the worker exists.
static struct {
    ImapSession *imap;       // an IMAP session kept for IDLE (mailwatch/imap.h): made by
                             // biffStart, freed by the worker as it ends
    bool imapChecked;        // the last check was over IMAP (for the cause of a failure)
    ULONG retryMs;           // the next wait after a lost IMAP connection, doubled each time
    NewMail found;           // what the last check found new
    std::chrono::steady_clock::time_point noticeCheck;   // when the last check that a server
                                                         // notice started began
    unsigned char signIn[IMAP_SIGN_IN_SIZE];   // the last check's sign-in, as imapSignInDigest makes it
    char detail[SETTING_DAMAGE_SIZE];   // the last check's detail for its cause: the password command's status
} watch;

// The profile's values for new mail: set by biffSetNotices, before the
// worker starts and again whenever the setup dialog changes them; the
// worker takes them before each check.
static struct {
    std::mutex lock;            // guards the three fields
    int notify = NOTIFY_FULL;
    std::string onMail;
    bool changed = false;       // set since the worker last took them
} notices;

#define RETRY_FIRST  1000u          // ms: the first wait before an IMAP session is made anew
#define RETRY_LAST   (15u * 60000u) // ms: the longest
#define NOTICE_GAP   1000u          // ms: the least time between two checks that server notices start

/* Worker */

// interval × 1000 ms. The cases are:
//   1 to INTERVAL_MAX s   that many seconds
//   above INTERVAL_MAX    INTERVAL_MAX: the product would wrap
//   below 1 (negative)    INTERVAL_MAX: a damaged profile must not turn into a
//                         login every second; 0 never gets here, as it makes
//                         the account incomplete
// The result is never the all-ones value that would mean "no time-out".
static ULONG intervalTimeout(LONG interval)
{
    if (interval < 1 || interval > INTERVAL_MAX) interval = INTERVAL_MAX;
    return (ULONG)interval * 1000u;
}

static ULONG accountTimeout()
{
    AccountSettings account;
    copyAccount(&account);
    ULONG timeout = intervalTimeout(account.interval);
    explicit_bzero(&account, sizeof account);
    return timeout;
}

// mp1 carries the low 16 bits of value, zero-extended: a count of 70000
// arrives as 4464, the result -1 as 0xFFFF.
static void postState(ULONG msg, int value)
{
    WinPostMsg(biff.hwnd, msg, MPFROMSHORT(value), MPVOID);
}

// The next back-off for a lost IMAP connection: 1 s, then twice the last,
// up to 15 minutes.
static ULONG nextRetry()
{
    ULONG retry = watch.retryMs ? watch.retryMs : RETRY_FIRST;
    watch.retryMs = retry >= RETRY_LAST / 2 ? RETRY_LAST : retry * 2;
    return retry;
}

// A server that sends a notice after every IDLE would otherwise start a
// check, a count and an IDLE as fast as the connection goes. A click or a
// stop during the pause ends it at once: only the server is held back.
static void spaceNoticeChecks(HEV event)
{
    auto now = std::chrono::steady_clock::now();
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.noticeCheck).count();
    if (since >= 0 && since < (long long)NOTICE_GAP && !biff.stopFlag)
        DosWaitEventSem(event, NOTICE_GAP - (ULONG)since);
    watch.noticeCheck = std::chrono::steady_clock::now();
}

// Over IMAP a failure to connect is tried again after a back-off only when
// it may mend itself. The cases are:
//   name not found, refused, unreachable, time-out, closed   retried
//   TLS (any), login refused, no count, protocol broken       wait for a click
static bool mayMend(int cause)
{
    switch (cause) {
    case SERVER_CAUSE_NOT_FOUND:
    case SERVER_CAUSE_REFUSED:
    case SERVER_CAUSE_UNREACHABLE:
    case SERVER_CAUSE_TIMEOUT:
    case SERVER_CAUSE_CLOSED: return true;
    default: return false;
    }
}

// With a kept IMAP session the wait is IDLE: one poll on the connection and
// the wake event together, which a click, a stop, the time-out or a notice
// from the server ends (any of them leads to a check on the same
// connection). A session that fails in IDLE is closed, and after a short
// back-off the check makes a new one.
static void idleForWake(HEV event, ULONG timeout)
{
    int end = imapIdle(watch.imap, DosEventSemFd(event), timeout);
    if (end == IMAP_IDLE_NOTICE) spaceNoticeChecks(event);
    if (end != IMAP_IDLE_FAILED) {
        watch.retryMs = 0;
        return;
    }
    imapClose(watch.imap);
    if (!biff.stopFlag) {
        ULONG retry = nextRetry();
        DosWaitEventSem(event, timeout < retry ? timeout : retry);
    }
}

// 1 when the wait ended for a check, 0 when the worker is to stop. The
// event is reset only once the wait has ended and before the check begins,
// so no wake is lost: one posted during the last check, or before the wait
// began, ends the wait at once, and one posted from the reset on leaves the
// event posted for the next wait. Wakes that come together make one check.
// A kept session whose event is posted already is not taken into IDLE.
static int waitForWake(ULONG timeout)
{
    HEV event = biff.event;
    ULONG posts;
    diag("biff Wait\n");
    if (biff.stopFlag) return 0;
    bool posted = DosWaitEventSem(event, 0) != ERROR_TIMEOUT;
    if (!posted && imapKeptOpen(watch.imap)) idleForWake(event, timeout);
    else if (!posted) DosWaitEventSem(event, timeout);
    DosResetEventSem(event, &posts);
    return !biff.stopFlag;
}

// A reconnect asked for while the worker waited, or during the check before:
// the kept session goes, and a lost connection's back-off starts anew, since
// the network has just come back. biffReconnect sets the flag before it
// posts, and the flag is taken after the reset: a reconnect whose post the
// reset took is seen here, and one whose flag comes later left its post for
// the next wait, which ends at once and drops the session then.
static void dropStaleSession()
{
    if (!biff.reconnect.exchange(false)) return;
    if (imapKeptOpen(watch.imap)) diag("biff Reconnect\n");
    imapClose(watch.imap);
    watch.retryMs = 0;
}

// The login mechanism that AUTH names.
static int mechanismOf(int auth)
{
    return auth == AUTH_XOAUTH2 ? SASL_XOAUTH2 : auth == AUTH_OAUTHBEARER ? SASL_OAUTHBEARER : SASL_NONE;
}

// A kept session serves the sign-in it was made with: OK in the setup dialog
// with another server, user, password or sign-in (AUTH, PASSCMD) drops it, so
// the check logs in with what the account holds now rather than counting on
// the old login. Only a keyed digest of the sign-in is kept between checks.
static void dropChangedSession(const AccountSettings *account, const AccountExtras *extras)
{
    unsigned char now[IMAP_SIGN_IN_SIZE] = {};
    // The token source stands where the command would: each names where the
    // secret comes from.
    std::string source = extras->passCmd;
    if (extras->token[0]) source += std::string("\nTOKEN ") + extras->token + '\n' + extras->client;
    int made = imapSignInDigest(account->host, account->user, extras->auth, account->password, source.c_str(), now);
    explicit_bzero(&source[0], source.size());
    if (!made || memcmp(now, watch.signIn, sizeof now) != 0) {
        if (imapKeptOpen(watch.imap)) diag("biff Sign-in changed\n");
        imapClose(watch.imap);
    }
    memcpy(watch.signIn, now, sizeof now);
    explicit_bzero(now, sizeof now);
}

// The host's scheme picks the protocol: imap:// and imaps:// check over IMAP,
// on the kept session where there is one, every other form over POP3.
static int checkHost(const char *host, const char *user, const char *secret, int mechanism)
{
    watch.imapChecked = imapIsHost(host);
    if (!watch.imapChecked) imapClose(watch.imap);
    return newmailCheck(host, user, secret, mechanism, watch.imap, &watch.found);
}

// With PASSCMD the secret is its output, fresh for each login (an access
// token expires); it is made here on the worker, never on the user-interface
// thread, and only when a login will happen: a kept IMAP session counts
// again without one. For an OAuth 2.0 login over IMAP the connection comes
// first, so a server that does not offer the mechanism fails the check
// before the command runs; a session that waited for the token is closed
// when the command fails. A command that fails fails the check before
// anything is sent, with its status as the cause's detail. The output lives
// on the heap for the check only and is cleared after it.
static int checkWithCommand(const AccountSettings *account, const AccountExtras *extras)
{
    int mechanism = mechanismOf(extras->auth);
    if (imapIsHost(account->host) && (imapKeptOpen(watch.imap) || mechanism != SASL_NONE)) {
        int kept = checkHost(account->host, account->user, nullptr, mechanism);
        if (kept != IMAP_NEEDS_LOGIN) return kept;
    }
    PassCmdResult *run = new (std::nothrow) PassCmdResult;
    int result;
    serverClearCause();
    if (!run) {
        imapClose(watch.imap);   // a session that waited for the login goes
        return serverFail(SERVER_CAUSE_PASSCMD, -2);
    }
    if (passCmdRun(extras->passCmd, run)) {
        result = checkHost(account->host, account->user, run->secret, mechanism);
    } else {
        imapClose(watch.imap);
        passCmdStatusText(run, watch.detail, sizeof watch.detail);
        result = serverFail(SERVER_CAUSE_PASSCMD, -2);
    }
    passCmdClear(run);
    delete run;
    return result;
}

// A login with a token source's secret; a refused one is fetched anew
// (a new token from the online account, a refreshed one from the issuer)
// and tried once more.
static int logInWithToken(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login)
{
    int result = -2;
    for (bool again : {false, true}) {
        if (tokenFetch(account, extras, login, again) != 1) {
            imapClose(watch.imap);   // a session that waited for the login goes
            return -2;
        }
        result = checkHost(login->host, account->user, login->secret, login->mechanism);
        tokenClear(login);
        int refusal = login->mechanism == SASL_NONE ? SERVER_CAUSE_LOGIN : SERVER_CAUSE_TOKEN;
        if (result != -2 || serverLastCause() != refusal || again) break;
        imapClose(watch.imap);
        diag("biff Token refused: fetching a new one\n");
    }
    return result;
}

// With TOKEN the secret comes from the token source, made here on the
// worker and only when a login will happen, as PASSCMD's output is: a kept
// IMAP session counts again without one, and over IMAP the connection comes
// first, so a server that does not offer the mechanism gets no token. A
// source that fails fails the check before anything is sent, with its
// detail.
static int checkWithToken(const AccountSettings *account, const AccountExtras *extras)
{
    TokenLogin *login = new (std::nothrow) TokenLogin;
    serverClearCause();
    if (!login) {
        imapClose(watch.imap);
        return serverFail(SERVER_CAUSE_ISSUER, -2);
    }
    int result = IMAP_NEEDS_LOGIN;
    if (tokenPrepare(account, extras, login) != 1) {
        imapClose(watch.imap);
        result = -2;
    } else if (imapIsHost(login->host) && (imapKeptOpen(watch.imap) || login->mechanism != SASL_NONE)) {
        result = checkHost(login->host, account->user, nullptr, login->mechanism);
    }
    if (result == IMAP_NEEDS_LOGIN) result = logInWithToken(account, extras, login);
    if (result < 0) snprintf(watch.detail, sizeof watch.detail, "%s", login->detail);
    tokenClear(login);
    delete login;
    return result;
}

// What the setup dialog changed of the notices counts from the next check on.
static void takeNotices()
{
    std::lock_guard<std::mutex> guard(notices.lock);
    if (!notices.changed) return;
    newmailSetNotices(notices.notify, notices.onMail.c_str());
    notices.changed = false;
}

// The account is copied as a whole, so the setup dialog can change it while
// the check runs; the copies of the password do not outlive the check.
// TOKEN wins over PASSCMD, which wins over the password, which came from
// PASS or the keyring.
static int runCheck()
{
    takeNotices();
    diag("biff Poll\n");
    postState(BIFF_POLL, 0);
    AccountSettings account;
    AccountExtras extras;
    copyAccount(&account);
    copyAccountExtras(&extras);
    watch.detail[0] = '\0';
    watch.found = NewMail();   // a check that fails before it counts found nothing
    // A damaged profile value fails the check: no other password or login
    // stands in for the one the profile meant.
    char damage[SETTING_DAMAGE_SIZE];
    copyProfileDamage(damage);
    if (damage[0]) {
        serverClearCause();
        snprintf(watch.detail, sizeof watch.detail, "%s", damage);
        explicit_bzero(&account, sizeof account);
        explicit_bzero(&extras, sizeof extras);
        return serverFail(SERVER_CAUSE_PROFILE, -2);
    }
    dropChangedSession(&account, &extras);
    newmailSetFolders(extras.folders);
    int result = extras.token[0]     ? checkWithToken(&account, &extras)
                 : extras.passCmd[0] ? checkWithCommand(&account, &extras)
                                     : checkHost(account.host, account.user, account.password, mechanismOf(extras.auth));
    explicit_bzero(&account, sizeof account);
    explicit_bzero(&extras, sizeof extras);
    return result;
}

// Kept before the result is posted, so that the window finds it when the
// state message arrives.
static void recordCheck(int result)
{
    std::lock_guard<std::mutex> g(lastCheck.lock);
    lastCheck.last.checks++;
    lastCheck.last.result = result;
    lastCheck.last.cause = serverLastCause();
    snprintf(lastCheck.last.detail, sizeof lastCheck.last.detail, "%s", result < 0 ? watch.detail : "");
    lastCheck.last.when = (long long)time(nullptr);
    lastCheck.last.found = watch.found;
    lastCheck.ended = std::chrono::steady_clock::now();
}

// Posts the result and gives the time-out of the next wait; a failure is
// named in plain words on a line of its own first. The cases are:
//   no message  BIFF_WAIT, and the interval again, read anew
//   mail        BIFF_MAIL with the count, and no time-out
//   failure     BIFF_FAIL with the result, and no time-out
//   IMAP with a session kept for IDLE: as above; the IDLE wait lets the
//     server end even the open waits, so mail read elsewhere clears MAIL
//   IMAP watching folders that IDLE does not hear of (no NOTIFY): mail
//     waits for the interval, not for ever, so the others are counted again
//   IMAP connection lost, or not made for a cause that may mend (mayMend):
//     BIFF_FAIL, and a new attempt after a back-off
static ULONG report(int result)
{
    if (result < 0)
        diag("biff Cause %s%s%s\n", serverCauseText(serverLastCause()), watch.detail[0] ? " " : "", watch.detail);
    diag("biff Stat %d\n", result);
    recordCheck(result);
    if (result == 0) {
        postState(BIFF_WAIT, 0);
        return accountTimeout();
    }
    postState(result > 0 ? BIFF_MAIL : BIFF_FAIL, result);
    if (result > 0) watch.retryMs = 0;
    if (result > 0 && imapKeptPolls(watch.imap)) return accountTimeout();
    if (result == -1 && watch.imapChecked && mayMend(serverLastCause())) return nextRetry();
    return SEM_INDEFINITE_WAIT;
}

// The sign-in in the browser, on the worker, whose thread keeps the tokens
// it brings; the check it woke follows at once and logs in with them. It
// waits for the browser as long as tokenSignIn does; a stop ends it.
static void signIn()
{
    AccountSettings account;
    AccountExtras extras;
    copyAccount(&account);
    copyAccountExtras(&extras);
    char why[256] = "";
    if (!extras.token[0] || tokenFromGoa(extras.token))
        diag("biff Not signed in: the profile names no provider\n");
    else if (tokenSignIn(&account, &extras, why, sizeof why))
        diag("biff Signed in\n");
    else
        diag("biff Not signed in: %s\n", why);
    explicit_bzero(&account, sizeof account);
    explicit_bzero(&extras, sizeof extras);
}

static bool takeMarkRequest(ImapMarked *marked)
{
    std::lock_guard<std::mutex> guard(markRequest.lock);
    bool asked = markRequest.asked;
    *marked = markRequest.marked;
    markRequest.asked = false;
    return asked;
}

// The secret for a login of its own: the password command's output, made
// for this login, or the account's password. 1, or 0 when the command
// failed (its status in watch.detail).
static int makeSecret(const AccountSettings *account, const AccountExtras *extras, PassCmdResult *run,
                      const char **secret)
{
    if (!extras->passCmd[0]) {
        *secret = account->password;
        return 1;
    }
    if (!passCmdRun(extras->passCmd, run)) {
        passCmdStatusText(run, watch.detail, sizeof watch.detail);
        return 0;
    }
    *secret = run->secret;
    return 1;
}

// The user's Mark read, before the check it woke: that check then counts
// the mailbox as the change left it, and withdraws the notice. The secret is
// made before the kept session closes, so a failed command leaves it. The cases:
// not IMAP, or a damaged profile: nothing is sent; else the session of
// its own, with a fresh secret.
static void markRead(const ImapMarked *marked)
{
    if (!marked->lastUid) return;   // no messages by UID: the check alone
    AccountSettings account;
    AccountExtras extras;
    copyAccount(&account);
    copyAccountExtras(&extras);
    char damage[SETTING_DAMAGE_SIZE];
    copyProfileDamage(damage);
    PassCmdResult *run = new (std::nothrow) PassCmdResult;
    const char *secret = nullptr;
    if (!imapIsHost(account.host) || damage[0] || !run) {
        diag("biff Mark read not done: %s\n", !run ? "no memory" : damage[0] ? damage : "not IMAP");
    } else if (!makeSecret(&account, &extras, run, &secret)) {
        diag("biff Mark read not done: the password command failed %s\n", watch.detail);
    } else {
        // The line transport holds one connection at a time: the kept
        // session goes, and the check right after logs in anew.
        imapClose(watch.imap);
        int result = imapMarkSeen(account.host, account.user, secret, mechanismOf(extras.auth), marked);
        if (result == 1)
            diag("biff Mark read %lu:%lu\n", marked->firstUid, marked->lastUid);
        else if (result == 0)
            diag("biff Mark read not done: the mailbox is another now\n");
        else
            diag("biff Mark read failed: %s\n", serverCauseText(serverLastCause()));
    }
    if (run) {
        passCmdClear(run);
        delete run;
    }
    watch.detail[0] = '\0';
    explicit_bzero(&account, sizeof account);
    explicit_bzero(&extras, sizeof extras);
}

static bool takeFolderRequest()
{
    std::lock_guard<std::mutex> guard(folderList.lock);
    bool asked = folderList.asked;
    folderList.asked = false;
    return asked;
}

// The answer of the check that listed the folders. The cases: listed; the
// check failed: its cause; not IMAP; the server refused the LIST.
static void answerFolderRequest(const AccountSettings *account, int result, ImapFolderChoices *choices)
{
    {
        std::lock_guard<std::mutex> guard(folderList.lock);
        folderList.choices = std::move(*choices);
        folderList.why = folderList.choices.listed ? ""
                         : result < 0              ? std::string("The check failed: ") + serverCauseText(serverLastCause())
                         : !imapIsHost(account->host) ? "Only IMAP has folders: the server is not imap:// or imaps://"
                                                     : "The server did not list its folders";
        if (folderList.choices.listed)
            diag("biff Folders %zu listed\n", folderList.choices.names.size());
        else
            diag("biff Folders not listed: %s\n", folderList.why.c_str());
        if (folderList.choices.beyond)
            diag("biff Folders: %zu more than %d left out\n", folderList.choices.beyond, IMAP_FOLDERS_MAX);
    }
    WinPostMsg(biff.hwnd, BIFF_FOLDERS, MPVOID, MPVOID);
}

// A check that also lists the server's folders, on the session it counts
// on (a kept one, or the one it makes); the answer follows the check's state.
static ULONG checkListingFolders()
{
    ImapFolderChoices *choices = new (std::nothrow) ImapFolderChoices;
    if (choices) imapKeptListInto(watch.imap, choices);
    int result = runCheck();
    imapKeptListInto(watch.imap, nullptr);
    if (biff.stopFlag) {
        delete choices;
        return 0;
    }
    ULONG timeout = report(result);
    AccountSettings account;
    copyAccount(&account);
    ImapFolderChoices none;
    answerFolderRequest(&account, result, choices ? choices : &none);
    explicit_bzero(&account, sizeof account);
    delete choices;
    return timeout;
}

// The stop flag is tested after each wait, after each check (a stopped
// check's result is neither written nor posted) and after each report.
static void biffThread(void *)
{
    {
        std::lock_guard<std::mutex> guard(notices.lock);
        newmailBegin(programName, notices.notify, notices.onMail.c_str());
        notices.changed = false;
    }
    ULONG timeout = accountTimeout();
    postState(BIFF_WAIT, 0);
    while (waitForWake(timeout)) {
        dropStaleSession();
        if (signInAsked.exchange(false)) signIn();
        if (biff.stopFlag) break;
        ImapMarked marked;
        if (takeMarkRequest(&marked)) markRead(&marked);
        if (biff.stopFlag) break;
        if (takeFolderRequest()) {
            timeout = checkListingFolders();
        } else {
            int result = runCheck();
            if (biff.stopFlag) break;
            timeout = report(result);
        }
        if (biff.stopFlag) break;
    }
    imapKeptFree(watch.imap);
    watch.imap = nullptr;
    lineThreadEnd();
    diag("biff Done\n");
    biff.doneFlag = true;
    DosPostEventSem(biff.ended);
}

/* User-interface thread */

int biffLastCheck(BiffCheck *check)
{
    std::lock_guard<std::mutex> g(lastCheck.lock);
    *check = lastCheck.last;
    if (!check->checks) return 0;
    auto age = std::chrono::steady_clock::now() - lastCheck.ended;
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    check->ageMs = ms > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (ULONG)ms;
    return 1;
}

void biffSetNotices(int notify, const char *onMail)
{
    std::lock_guard<std::mutex> guard(notices.lock);
    notices.notify = notify;
    notices.onMail = onMail ? onMail : "";
    notices.changed = true;
}

int biffStart(HWND hwnd)
{
    HEV event = 0, ended = 0;
    biff.hwnd = hwnd;
    if (DosCreateEventSem(nullptr, &event, 0, FALSE) != NO_ERROR) {
        diag("biffStart - failed to create event semaphore\n");
        return 0;
    }
    if (DosCreateEventSem(nullptr, &ended, 0, FALSE) != NO_ERROR) {
        diag("biffStart - failed to create event semaphore\n");
        DosCloseEventSem(event);
        return 0;
    }
    watch.imap = imapKeptNew();
    if (!watch.imap) {
        diag("biffStart - out of memory\n");
        DosCloseEventSem(ended);
        DosCloseEventSem(event);
        return 0;
    }
    biff.event = event;
    biff.ended = ended;
    if (beginThread(biffThread, nullptr, BIFF_STACK_SIZE, nullptr) < 0) {
        diag("biffStart - failed to start biff thread\n");
        biff.event = biff.ended = 0;
        imapKeptFree(watch.imap);
        watch.imap = nullptr;
        DosCloseEventSem(ended);
        DosCloseEventSem(event);
        return 0;
    }
    biff.started = true;
    return 1;
}

void biffWake()
{
    HEV event = biff.event;
    if (event) DosPostEventSem(event);
}

void biffMarkRead(const NewMail *found)
{
    {
        std::lock_guard<std::mutex> guard(markRequest.lock);
        markRequest.asked = true;
        markRequest.marked = {found->uidValidity, found->firstUid, found->lastUid};
    }
    biffWake();
}

void biffSignIn()
{
    signInAsked = true;
    biffWake();
}

int biffListFolders()
{
    if (!biff.started || biff.stopFlag || !biff.event) return 0;
    {
        std::lock_guard<std::mutex> guard(folderList.lock);
        folderList.asked = true;
    }
    biffWake();
    return 1;
}

int biffListedFolders(std::vector<std::string> *names, std::vector<char> *special, char *why, size_t size)
{
    std::lock_guard<std::mutex> guard(folderList.lock);
    *names = folderList.choices.names;
    *special = folderList.choices.special;
    snprintf(why, size, "%s", folderList.why.c_str());
    return folderList.choices.listed;
}

void biffReconnect()
{
    biff.reconnect = true;
    biffWake();
}

// The worker posts its end event as its last act, so the wait ends the
// moment it has ended (or at once, when it has ended already), and at the
// latest after BIFF_STOP_WAIT.
static void awaitWorkerEnd()
{
    if (!biff.doneFlag) DosWaitEventSem(biff.ended, BIFF_STOP_WAIT);
}

// A check under way is aborted rather than waited for, so Exit never waits
// for a slow or silent server. The event is closed whether or not the worker
// has ended: a worker still running finds the stop flag set before it would
// wait again, and a wait under way ends when the event is closed.
void biffStop()
{
    biff.stopFlag = true;
    serverAbort();
    passCmdStop();
    tokenStop();
    HEV event = biff.event;
    if (event) DosPostEventSem(event);
    if (biff.started) awaitWorkerEnd();
    HEV ended = biff.ended;
    biff.event = biff.ended = 0;
    if (event) DosCloseEventSem(event);
    if (ended) DosCloseEventSem(ended);
}
