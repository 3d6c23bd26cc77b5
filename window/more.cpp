// The More part of the setup dialog. Like the setup dialog it keeps nothing
// of its own: it shows the record it is given and, on OK, writes the record.
#include "window/more.h"

#include "platform/win.h"
#include "window/popup.h"

#include <cstring>

// The sign-in choices in the order of their radio buttons, and what each
// makes of PASSCMD and AUTH.
static const struct {
    ULONG id;
    bool command;   // PASSCMD kept: it gives the password or the token
    int auth;       // AUTH
} signIns[] = {
    {IDC_BY_PASSWORD, false, AUTH_USUAL},
    {IDC_BY_COMMAND, true, AUTH_USUAL},
    {IDC_BY_XOAUTH2, true, AUTH_XOAUTH2},
    {IDC_BY_OAUTHBEARER, true, AUTH_OAUTHBEARER},
};

static const ULONG notifyIds[] = {IDC_NOTIFY_OFF, IDC_NOTIFY_COUNT, IDC_NOTIFY_FULL};   // by NOTIFY_*

static void check(HWND hwndDlg, ULONG id)
{
    WinSendMsg(WinWindowFromID(hwndDlg, id), BM_SETCHECK, MPFROMLONG(1), MPVOID);
}

static bool checked(HWND hwndDlg, ULONG id)
{
    return WinSendMsg(WinWindowFromID(hwndDlg, id), BM_QUERYCHECK, MPVOID, MPVOID) != 0;
}

// The cases of the sign-in: AUTH names OAuth 2.0; else a PASSCMD is the
// password command; else the password.
static void fillMoreDialog(HWND hwndDlg, const ProfileSettings *s)
{
    ULONG signIn = s->auth == AUTH_XOAUTH2       ? IDC_BY_XOAUTH2
                   : s->auth == AUTH_OAUTHBEARER ? IDC_BY_OAUTHBEARER
                   : s->passCmd[0]               ? IDC_BY_COMMAND
                                                 : IDC_BY_PASSWORD;
    check(hwndDlg, signIn);
    int notify = s->notify >= NOTIFY_OFF && s->notify <= NOTIFY_FULL ? s->notify : NOTIFY_FULL;
    check(hwndDlg, notifyIds[notify]);
    check(hwndDlg, s->tray ? IDC_IN_TRAY : IDC_ON_DESKTOP);
    static const ULONG commandIds[] = {IDC_PASSCMD, IDC_ONMAIL, IDC_FOLDERS};
    for (ULONG id : commandIds)
        WinSendMsg(WinWindowFromID(hwndDlg, id), EM_SETTEXTLIMIT, MPFROMLONG(SETTING_COMMAND_SIZE - 1), MPVOID);
    WinSetDlgItemText(hwndDlg, IDC_PASSCMD, s->passCmd);
    WinSetDlgItemText(hwndDlg, IDC_ONMAIL, s->onMail);
    WinSetDlgItemText(hwndDlg, IDC_FOLDERS, s->folders);
}

// The command typed stays in the record only with a sign-in that runs it,
// so that choosing the password again ends the command.
static void readMoreDialog(HWND hwndDlg, ProfileSettings *s)
{
    char command[SETTING_COMMAND_SIZE] = "";
    WinQueryDlgItemText(hwndDlg, IDC_PASSCMD, sizeof command, command);
    for (const auto &signIn : signIns) {
        if (!checked(hwndDlg, signIn.id)) continue;
        memcpy(s->passCmd, signIn.command ? command : "", signIn.command ? sizeof command : 1);
        s->auth = signIn.auth;
    }
    for (int notify = NOTIFY_OFF; notify <= NOTIFY_FULL; notify++)
        if (checked(hwndDlg, notifyIds[notify])) s->notify = notify;
    s->tray = checked(hwndDlg, IDC_IN_TRAY) ? 1 : 0;
    WinQueryDlgItemText(hwndDlg, IDC_ONMAIL, sizeof s->onMail, s->onMail);
    WinQueryDlgItemText(hwndDlg, IDC_FOLDERS, sizeof s->folders, s->folders);
}

static struct {
    ProfileSettings *shown;   // the record of the showing (the dialog is modal); null between them
} more;

static MRESULT moreDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The cases: opening places and fills the dialog; OK writes the record
    // and closes with 1; Cancel closes with 2 and writes nothing.
    switch (msg) {
    case WM_INITDLG:
        more.shown = static_cast<ProfileSettings *>(PVOIDFROMMP(mp2));
        placeNearPointer(hwnd);
        fillMoreDialog(hwnd, more.shown);
        return 0;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
            readMoreDialog(hwnd, more.shown);
            WinDismissDlg(hwnd, DID_OK);
            return 0;
        case DID_CANCEL:
            WinDismissDlg(hwnd, DID_CANCEL);
            return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

int runMoreDialog(HWND hwndOwner, ProfileSettings *s)
{
    ULONG result = WinDlgBox(HWND_DESKTOP, hwndOwner, moreDlgProc, NULLHANDLE, IDD_SETUP_MORE, s);
    more.shown = nullptr;
    return result == DID_OK ? 1 : 0;
}
