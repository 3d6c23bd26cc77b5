// The setup dialog. It keeps nothing of its own beyond one showing: every
// opening starts from the account as it is in memory and the profile as
// last read, and OK and Save put the four values back through the account's
// lock, so a check running on the worker meanwhile sees either the old
// account or the new one, never half of each. More... edits the profile's
// other settings (window/more.h), which Save writes with the four.
#include "window/setup.h"

#include "mailwatch/biff.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/prefs.h"
#include "window/biffwin.h"
#include "window/label.h"
#include "window/more.h"
#include "window/pictures.h"
#include "window/popup.h"
#include "window/status.h"
#include "window/tray.h"

#include <cstdio>
#include <cstring>

// The profile's settings beyond the account for one showing of the modal
// dialog, as More... leaves them.
static struct {
    ProfileSettings *more;   // PASSCMD, AUTH, NOTIFY, TRAY, ONMAIL as the dialog holds them; null between showings
    bool moreTaken;          // More... closed with OK during this showing
    // NOTIFY, ONMAIL and TRAY as an earlier OK put them in effect for this
    // account, which the next showing starts from rather than the profile.
    ULONG appliedFor;              // accountStarts() when they were; 0: never
    int notify;                    // NOTIFY in effect
    char onMail[ONMAIL_SIZE];      // ONMAIL as the dialog showed it
    char running[ONMAIL_SIZE];     // what runs: onMail, or "" where the profile's own was refused
    int tray;                      // TRAY in effect
} setup;

// NOTIFY, ONMAIL and TRAY as the dialog opens with them: those in effect
// after an earlier OK, else the profile's.
static void inEffect(ProfileSettings *s)
{
    if (setup.appliedFor != accountStarts()) return;
    s->notify = setup.notify;
    memcpy(s->onMail, setup.onMail, sizeof s->onMail);
    s->tray = setup.tray;
}

static const ULONG textIds[] = {IDC_HOST, IDC_USER, IDC_PASS};

// An entry field takes 63 characters, or as many as a longer text the
// profile or the command line gave, so that opening the dialog and pressing
// OK never cuts a value the user did not touch. The texts come back through
// buffers as large as the account's fields, so every character the field
// took is kept: a field never shows more than the account holds.
static ULONG textLimit(const char *text)
{
    ULONG length = ULONG(strlen(text));
    return length > SETUP_TEXT_LIMIT ? length : SETUP_TEXT_LIMIT;
}

static void fillSetupDialog(HWND hwndDlg)
{
    AccountSettings a;
    copyAccount(&a);
    const char *texts[] = {a.host, a.user, a.password};
    HWND hwndTime = WinWindowFromID(hwndDlg, IDC_TIME);
    for (int i = 0; i < 3; i++)
        WinSendMsg(WinWindowFromID(hwndDlg, textIds[i]), EM_SETTEXTLIMIT, MPFROMLONG(textLimit(texts[i])), MPVOID);
    WinSendMsg(hwndTime, SPBM_SETLIMITS, MPFROMLONG(SETUP_TIME_MAX), MPFROMLONG(SETUP_TIME_MIN));
    for (int i = 0; i < 3; i++) WinSetDlgItemText(hwndDlg, textIds[i], texts[i]);
    // The whole value: the spin button pulls one outside its limits back to
    // the nearer limit, where its low 16 bits alone could land anywhere.
    WinSendMsg(hwndTime, SPBM_SETCURRENTVALUE, MPFROMLONG(a.interval), MPVOID);
    explicit_bzero(&a, sizeof a);
}

// With a command or a sign-in giving the password (or the OAuth 2.0 token)
// the password field is out of use, and says why; the account's counts while
// More... has not changed it.
static void showPasswordSource(HWND hwndDlg)
{
    bool command, token;
    if (setup.moreTaken) {
        command = setup.more->passCmd[0] != '\0';
        token = setup.more->token[0] != '\0';
    } else {
        AccountExtras extras;
        copyAccountExtras(&extras);
        command = extras.passCmd[0] != '\0';
        token = extras.token[0] != '\0';
        explicit_bzero(&extras, sizeof extras);
    }
    const char *hint = token ? "from the sign-in" : command ? "from the command" : nullptr;
    HWND hwndPass = WinWindowFromID(hwndDlg, IDC_PASS);
    if (hint) WinSetWindowText(hwndPass, "");
    WinSendMsg(hwndPass, EM_SETHINT, MPFROMP(hint), MPVOID);
    WinEnableWindow(hwndPass, !hint);
}

// PASSCMD and AUTH as More... left them are the account's from now on, when
// they differ from the profile's: typed into the dialog, the command is the
// user's own, for the server the dialog names. The profile's own, unchanged,
// stay as start-up and the server's checks left them (refused where others
// could have written the profile, left out for another server). FOLDERS as
// More... left it counts from the next check either way.
static void applySignIn(const ProfileSettings *asRead)
{
    const ProfileSettings *more = setup.more;
    bool changed = strcmp(asRead->passCmd, more->passCmd) != 0 || asRead->auth != more->auth ||
                   strcmp(asRead->token, more->token) != 0 || strcmp(asRead->client, more->client) != 0 ||
                   strcmp(asRead->clientSecret, more->clientSecret) != 0;
    AccountExtras extras;
    copyAccountExtras(&extras);
    if (changed) {
        memcpy(extras.passCmd, more->passCmd, sizeof extras.passCmd);
        extras.auth = more->auth;
        memcpy(extras.token, more->token, sizeof extras.token);
        memcpy(extras.client, more->client, sizeof extras.client);
        if (more->clientSecret[0]) memcpy(extras.clientSecret, more->clientSecret, sizeof extras.clientSecret);
    }
    memcpy(extras.folders, setup.more->folders, sizeof extras.folders);
    storeAccountExtras(&extras);
    explicit_bzero(&extras, sizeof extras);
}

// NOTIFY, ONMAIL and TRAY likewise take effect at once, from the next check
// on, where More... changed them. A command on new mail typed into the
// dialog is the user's own; the profile's, unchanged, stays as trusted or
// refused as start-up found it.
static void applyNotices(const ProfileSettings *asRead)
{
    ProfileSettings *shown = new ProfileSettings(*asRead);
    inEffect(shown);
    const ProfileSettings *more = setup.more;
    bool first = setup.appliedFor != accountStarts();
    bool onMailTyped = strcmp(shown->onMail, more->onMail) != 0;
    if (onMailTyped || shown->notify != more->notify) {
        if (onMailTyped)
            memcpy(setup.running, more->onMail, sizeof setup.running);
        else if (first)
            trustedOnMail(asRead, setup.running);
        biffSetNotices(more->notify, setup.running);
        statusSetNotify(more->notify);
        announceNotify(more->notify);
    } else if (first) {
        trustedOnMail(asRead, setup.running);
    }
    if (shown->tray != more->tray) trayChoose(hwndBiff, more->tray, pictures.hbmCurrent);
    setup.notify = more->notify;
    memcpy(setup.onMail, more->onMail, sizeof setup.onMail);
    setup.tray = more->tray;
    setup.appliedFor = accountStarts();
    explicit_bzero(shown, sizeof *shown);
    delete shown;
}

static void applyMore()
{
    if (!setup.moreTaken) return;
    ProfileSettings *asRead = new ProfileSettings;
    copyProfileSettings(asRead);
    applySignIn(asRead);
    applyNotices(asRead);
    explicit_bzero(asRead, sizeof *asRead);
    delete asRead;
}

// Another server typed in takes no secret of the profile's command.
static void readSetupDialog(HWND hwndDlg)
{
    AccountSettings a;
    copyAccount(&a);
    char before[ACCOUNT_TEXT_SIZE];
    memcpy(before, a.host, sizeof before);
    WinQueryDlgItemText(hwndDlg, IDC_HOST, sizeof a.host, a.host);
    WinQueryDlgItemText(hwndDlg, IDC_USER, sizeof a.user, a.user);
    WinQueryDlgItemText(hwndDlg, IDC_PASS, sizeof a.password, a.password);
    // The spin button first takes what was typed into its field, then reports.
    WinSendMsg(WinWindowFromID(hwndDlg, IDC_TIME), SPBM_QUERYVALUE, MPFROMP(&a.interval),
               MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
    storeAccount(&a);
    if (strcmp(before, a.host) != 0) dropAccountCommands("the setup dialog");
    explicit_bzero(&a, sizeof a);
    applyMore();
}

// Save writes the account, and the other settings where More... was used,
// and says in the dialog what happened. Without More... the profile's other
// values stay as the file has them, edited by hand meanwhile or not.
static void saveSetupDialog(HWND hwndDlg)
{
    char said[SAVE_OUTCOME_SIZE];
    saveSettings(WinQueryAnchorBlock(hwndDlg), setup.moreTaken ? setup.more : nullptr, said, sizeof said);
    WinSetDlgItemText(hwndDlg, IDC_STATUS, said);
}

// "alice@example.com on imap.example.com - setup": which account this
// dialog sets up. The template's title stays while there is nothing to name.
static void titleSetupDialog(HWND hwndDlg)
{
    char label[LABEL_SIZE];
    accountLabel(label, sizeof label);
    if (!label[0]) return;
    char title[LABEL_SIZE + 16];
    snprintf(title, sizeof title, "%s - setup", label);
    WinSetWindowText(hwndDlg, title);
}

static MRESULT setupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The cases: opening places and fills the dialog; OK applies and closes
    // with 1; Cancel closes with 2 and applies nothing; Save applies, writes
    // the profile, says how that went and stays open; More... shows the
    // other settings. Everything else is the default handling's.
    switch (msg) {
    case WM_INITDLG:
        placeNearPointer(hwnd);
        titleSetupDialog(hwnd);
        fillSetupDialog(hwnd);
        showPasswordSource(hwnd);
        return 0;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
            readSetupDialog(hwnd);
            WinDismissDlg(hwnd, DID_OK);
            return 0;
        case DID_CANCEL:
            WinDismissDlg(hwnd, DID_CANCEL);
            return 0;
        case IDC_SAVE:
            readSetupDialog(hwnd);
            saveSetupDialog(hwnd);
            return 0;
        case IDC_SETUP_MORE:
            if (runMoreDialog(hwnd, setup.more)) setup.moreTaken = true;
            showPasswordSource(hwnd);
            return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Without an owner (at start-up) the dialog is modal to the whole program.
int runSetupDialog(HWND hwndOwner)
{
    setup.more = new ProfileSettings;
    copyProfileSettings(setup.more);
    inEffect(setup.more);
    setup.moreTaken = false;
    ULONG result = WinDlgBox(HWND_DESKTOP, hwndOwner, setupDlgProc, NULLHANDLE, IDD_SETUP, nullptr);
    explicit_bzero(setup.more, sizeof *setup.more);
    delete setup.more;
    setup.more = nullptr;
    return result == DID_OK ? 1 : 0;
}
