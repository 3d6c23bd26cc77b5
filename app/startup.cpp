// The spine of the program: start-up in a fixed order, the message loop,
// shutdown in the reverse order, and the exit status.
#include "app/startup.h"

#include "app/instance.h"
#include "app/keyringwait.h"
#include "app/options.h"
#include "app/signals.h"
#include "mailwatch/biff.h"
#include "mailwatch/token.h"
#include "platform/dos.h"
#include "platform/secret.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/extras.h"
#include "settings/identity.h"
#include "settings/prefs.h"
#include "settings/runname.h"
#include "window/biffwin.h"
#include "window/mailer.h"
#include "window/pictures.h"
#include "window/placement.h"
#include "window/setup.h"
#include "window/status.h"
#include "window/tray.h"

#include <cstdio>
#include <cstring>

// What the main routine keeps for its whole run.
static struct {
    HAB hab;     // anchor block of the user-interface thread
    HMQ hmq;     // its message queue
    QMSG qmsg;   // the message the loop has just taken
    ProgramOptions options;   // the command line, read once
    bool setUp;  // the setup dialog was left with OK: the first check comes at once
} spine;

// The start-up failures, told in a message box titled with the program's name.
static const char noPictures[] = "絵はどこにいったの？";
static const char noWindow[] = "窓はどこにあるの？";
static const char noWorker[] = "メイルチェックスレッドが起動できない";

static void showMessage(const char *text)
{
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, programName, 0, MB_OK);
}

static int endPm(int status)
{
    if (spine.hmq) WinDestroyMsgQueue(spine.hmq);
    if (spine.hab) WinTerminate(spine.hab);
    spine.hmq = spine.hab = 0;
    return status;
}

static int failStartup()
{
    trayEnd();
    destroyBiffWindow();
    freePictures();
    return endPm(1);
}

static void runMessageLoop()
{
    while (WinGetMsg(spine.hab, &spine.qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(spine.hab, &spine.qmsg);
}

// The display went away under the loop (the session ended): the toolkit
// ends the process with status 1 once this returns, and the loop never does,
// so the worker is stopped here as the normal shutdown would, and says so.
static void stopOnDisplayLoss()
{
    diag("display lost\n");
    biffStop();
}

static int shutDown()
{
    WinSetDisplayLostHook(spine.hab, nullptr);
    WinWatchSystemEvents(NULLHANDLE);
    biffStop();
    forwardSignalsTo(NULLHANDLE);
    trayEnd();
    destroyBiffWindow();
    freePictures();
    return endPm(0);
}

// Each OK on a still incomplete account names its first missing item and
// brings the dialog up again; only leaving it without OK ends the loop.
static int completeAccount()
{
    while (!checkAccount()) {
        if (runSetupDialog(NULLHANDLE) != 1) return 0;
        spine.setUp = true;
    }
    return 1;
}

// A keyring still locked at login (the desktop unlocks it a moment later)
// holds the password back: the dialog waits until the keyring has been
// asked again, with the hamster on the screen meanwhile.
static bool keyringPending()
{
    return accountKeyringState() == SECRET_LOCKED;
}

static int setUpAccountWith(HAB hab, const AccountOptions *options)
{
    initAccount(hab);
    applyAccountOptions(options);
    if (keyringPending()) return 1;
    return completeAccount();
}

int setUpAccount(HAB hab, int argc, char **argv)
{
    ProgramOptions options;
    readOptions(argc, argv, &options);
    return setUpAccountWith(hab, &options.account);
}

// After the window is up: the wait for a locked keyring, then the dialog
// where the account is still incomplete. 1 to go on, 0 to end with
// status 1 (the dialog left without OK), -1 to end as after Exit.
static int finishAccount(HWND hwnd)
{
    if (keyringPending() && awaitKeyring(spine.hab, hwnd) < 0) return -1;
    return completeAccount();
}

/* Asked for help or the version */

static const char version[] = "pollnap v" POLLNAP_VERSION;

static void printUsage()
{
    printf("Usage: %s [options]\n"
           "A hamster on the desktop that watches one mailbox, over POP3 or IMAP.\n"
           "\n"
           "The account, for this run only (the password only in the setup dialog):\n"
           "  -h SERVER    the POP3 server: pop3s://NAME over TLS (recommended), pop3://NAME\n"
           "               with STLS, or a bare NAME in clear text; :PORT if need be, an\n"
           "               IPv6 address in brackets; or an IMAP mailbox, imaps://NAME[/MAILBOX]\n"
           "               over TLS (recommended) or imap://NAME[/MAILBOX] with STARTTLS\n"
           "  -u USER      the user name; the password is then asked for\n"
           "  -w SECONDS   seconds between checks\n"
           "Where the hamster first appears (pixels from the screen's lower-left corner):\n"
           "  -x X, -y Y   its lower-left corner\n"
           "  -l, -r       at the left or right edge; -lt, -rb, ... at a corner\n"
           "  -b, -t       at the bottom or top edge; -tl, -br, ... at a corner\n"
           "  --tray       in the panel's tray instead (TRAY=1:1 in the profile does the same)\n"
           "How it runs:\n"
           "  --name NAME  as NAME: its own profile NAME.ini, window title, notices and\n"
           "               instance, for one more mailbox (NAME: 1 to 64 of A-Z a-z 0-9 . _ -)\n"
           "  --sign-in    sign in with the profile's TOKEN issuer in the browser, keep the\n"
           "               refresh token in the keyring, and end (0 once it is kept)\n"
           "  --help       this text\n"
           "  --version    the name and version\n"
           "\n"
           "The profile's keys (the setup dialog and its More... write them all):\n",
           programName);
    for (int i = 0; i < settingRowCount; i++)
        printf("  %-8s %s (default: %s)\n", settingRows[i].key, settingRows[i].meaning, settingRows[i].defaultText);
    printf("\nThe account is kept in %s\n", profilePath[0] ? profilePath : "(no profile)");
}

// --help and --version answer at once, without the display. 1 when one of
// them was answered.
static int answerInfoOptions()
{
    if (spine.options.help) {
        printUsage();
        return 1;
    }
    if (spine.options.version) {
        printf("%s\n", version);
        return 1;
    }
    return 0;
}

// --name NAME: the program takes NAME as its own, before the profile's place
// is worked out from it. 0, after a line, for a name that cannot be a file
// name of its own.
static int takeRunName()
{
    if (spine.options.nameMissing) {
        diag("--name needs a name\n");
        return 0;
    }
    const char *name = spine.options.name;
    if (!name) return 1;
    if (!validRunName(name)) {
        // Not echoed: it may hold anything, a line break too.
        diag("--name: not a name: 1 to %d of A-Z a-z 0-9 . _ -\n", RUN_NAME_MAX);
        return 0;
    }
    if (!setRunName(name)) {
        diag("--name: no profile path for %s\n", name);
        return 0;
    }
    return 1;
}

// The hamster goes into the tray when one answers; otherwise it shows on the
// desktop, as without --tray, until a tray comes. In the tray its window has
// its place all the same, for when the tray goes away.
static void showHamster()
{
    ProfileSettings *profile = new ProfileSettings;
    copyProfileSettings(profile);
    bool tray = spine.options.tray || profile->tray;
    delete profile;
    if (tray) {
        if (trayStart(hwndBiff, pictures.hbmCurrent)) {
            positionWindow(hwndBiff, &spine.options.placement);
            diag("hamster in the tray\n");
            return;
        }
        diag("no tray answers: the hamster shows on the desktop until one does\n");
    }
    placeWindow(hwndBiff, &spine.options.placement);
}

// Work on the buses that the start need not wait for: watching the system's
// suspend and network, asking the notification service ahead of a notice.
static void afterShown(HWND hwnd)
{
    WinWatchSystemEvents(hwnd);
    statusShown();
}

// --sign-in: the profile's account and token source, the sign-in in the
// browser, and the end: 0 once the keyring keeps the refresh token, else 1
// after a line that says why. No window and no worker: the wait for the
// browser is this run's whole work.
static int signInFromTerminal()
{
    spine.hab = WinInitialize(0);
    if (!spine.hab) {
        diag("cannot open the display\n");
        return 1;
    }
    initAccount(spine.hab);
    applyAccountOptions(&spine.options.account);
    AccountSettings *account = new AccountSettings;
    AccountExtras *extras = new AccountExtras;
    copyAccount(account);
    copyAccountExtras(extras);
    char why[256];
    int kept = 0;
    char damage[SETTING_DAMAGE_SIZE];
    copyProfileDamage(damage);
    if (damage[0]) snprintf(why, sizeof why, "the profile is damaged: %s", damage);
    else if (!account->user[0]) snprintf(why, sizeof why, "no mail user");
    else kept = tokenSignIn(account, extras, why, sizeof why);
    explicit_bzero(account, sizeof *account);
    explicit_bzero(extras, sizeof *extras);
    delete account;
    delete extras;
    if (kept) diag("signed in: the refresh token is in the keyring\n");
    else diag("not signed in: %s\n", why);
    endPm(0);
    return kept ? 0 : 1;
}

// The command line is read once, here, and its parts handed down.
int appMain(int argc, char **argv)
{
    initRunningIdentity(argc > 0 ? argv[0] : "");
    readOptions(argc, argv, &spine.options);
    if (!takeRunName()) return 1;
    locateProfile();
    if (answerInfoOptions()) return fflush(stdout) == 0 ? 0 : 1;
    // Before the quit signals are taken: Ctrl-C ends a sign-in at once.
    if (spine.options.signIn) return signInFromTerminal();
    blockQuitSignals();
    // A second start on this profile only asks the first to come forward.
    if (!instanceClaim()) return 0;

    spine.hab = WinInitialize(0);
    spine.hmq = spine.hab ? WinCreateMsgQueue(spine.hab, 0) : 0;
    if (!spine.hmq) {
        diag("cannot open the display\n");
        return endPm(1);
    }
    quitOnSignals();

    if (setUpAccountWith(spine.hab, &spine.options.account) != 1) return endPm(1);
    // The rest of the profile, as the account's load read it.
    static ProfileSettings profile;
    copyProfileSettings(&profile);
    int notify = profile.notify;
    announceNotify(notify);
    static char onMail[ONMAIL_SIZE];
    trustedOnMail(&profile, onMail);
    static char mailerCommand[SETTING_COMMAND_SIZE];
    trustedMailer(&profile, mailerCommand);
    explicit_bzero(profile.password, sizeof profile.password);
    statusInit(notify);
    announceSound(profile.sound);
    statusSetSound(profile.sound);
    mailerInit(mailerCommand);
    biffSetNotices(notify, onMail);
    loadPictures(spine.hab);
    createBiffWindow();
    // The pictures are tested first: with both missing, only their message shows.
    if (!pictures.hbmCurrent) {
        showMessage(noPictures);
        return failStartup();
    }
    if (!hwndBiff) {
        showMessage(noWindow);
        return failStartup();
    }
    forwardSignalsTo(hwndBiff);
    showHamster();
    switch (finishAccount(hwndBiff)) {
    case -1: return shutDown();
    case 0: return failStartup();
    }
    if (biffStart(hwndBiff) != 1) {
        showMessage(noWorker);
        return failStartup();
    }
    // An account just set up is checked at once; one that came complete
    // from the profile waits its interval, as every start did before.
    if (spine.setUp) biffWake();
    WinSetDisplayLostHook(spine.hab, stopOnDisplayLoss);
    biffWhenShown(afterShown);

    runMessageLoop();
    return shutDown();
}
