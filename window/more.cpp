// The More part of the setup dialog. Like the setup dialog it keeps nothing
// of its own: it shows the record it is given and, on OK, writes the record.
#include "window/more.h"

#include "mailwatch/biff.h"
#include "platform/win.h"
#include "settings/account.h"
#include "window/folders.h"
#include "window/popup.h"

#include <cstdio>
#include <cstring>

// Where the token comes from, for each sign-in choice.
enum TokenChoice {
    FROM_OWN,        // no TOKEN: the password or the command
    FROM_GOA,        // TOKEN=goa
    FROM_PROVIDER,   // TOKEN=<issuer URL> from its field
};

// The sign-in choices in the order of their radio buttons, and what each
// makes of PASSCMD, AUTH and TOKEN.
static const struct {
    ULONG id;
    bool command;       // PASSCMD kept: it gives the password or the token
    int auth;           // AUTH
    TokenChoice token;  // TOKEN
} signIns[] = {
    {IDC_BY_PASSWORD, false, AUTH_USUAL, FROM_OWN},
    {IDC_BY_COMMAND, true, AUTH_USUAL, FROM_OWN},
    {IDC_BY_XOAUTH2, true, AUTH_XOAUTH2, FROM_OWN},
    {IDC_BY_OAUTHBEARER, true, AUTH_OAUTHBEARER, FROM_OWN},
    {IDC_BY_GOA, false, AUTH_USUAL, FROM_GOA},
    {IDC_BY_ISSUER, false, AUTH_USUAL, FROM_PROVIDER},
};


static struct {
    ProfileSettings *shown;   // the record of the showing (the dialog is modal); null between them
} more;

static const ULONG notifyIds[] = {IDC_NOTIFY_OFF, IDC_NOTIFY_COUNT, IDC_NOTIFY_FULL};   // by NOTIFY_*

static void check(HWND hwndDlg, ULONG id)
{
    WinSendMsg(WinWindowFromID(hwndDlg, id), BM_SETCHECK, MPFROMLONG(1), MPVOID);
}

static bool checked(HWND hwndDlg, ULONG id)
{
    return WinSendMsg(WinWindowFromID(hwndDlg, id), BM_QUERYCHECK, MPVOID, MPVOID) != 0;
}

// The cases of the sign-in: TOKEN names the online accounts, or else an
// issuer; AUTH names OAuth 2.0; else a PASSCMD is the password command; else
// the password. The secret is never shown: Save keeps it in the keyring.
static void fillMoreDialog(HWND hwndDlg, const ProfileSettings *s)
{
    bool goa = tokenFromGoa(s->token) != 0;
    ULONG signIn = goa                           ? IDC_BY_GOA
                   : s->token[0]                 ? IDC_BY_ISSUER
                   : s->auth == AUTH_XOAUTH2     ? IDC_BY_XOAUTH2
                   : s->auth == AUTH_OAUTHBEARER ? IDC_BY_OAUTHBEARER
                   : s->passCmd[0]               ? IDC_BY_COMMAND
                                                 : IDC_BY_PASSWORD;
    check(hwndDlg, signIn);
    static const ULONG lineIds[] = {IDC_ISSUER, IDC_CLIENT, IDC_SECRET};
    for (ULONG id : lineIds)
        WinSendMsg(WinWindowFromID(hwndDlg, id), EM_SETTEXTLIMIT, MPFROMLONG(SETTING_LINE_SIZE - 1), MPVOID);
    WinSetDlgItemText(hwndDlg, IDC_ISSUER, goa ? "" : s->token);
    WinSetDlgItemText(hwndDlg, IDC_CLIENT, s->client);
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

// TOKEN as the choice makes it; CLIENT as its field shows it, and a secret
// typed replaces the one kept (an empty field keeps it).
static void readTokenSource(HWND hwndDlg, TokenChoice token, ProfileSettings *s)
{
    char issuer[SETTING_LINE_SIZE] = "";
    WinQueryDlgItemText(hwndDlg, IDC_ISSUER, sizeof issuer, issuer);
    const char *source = token == FROM_GOA ? TOKEN_GOA : token == FROM_PROVIDER ? issuer : "";
    snprintf(s->token, sizeof s->token, "%s", source);
    WinQueryDlgItemText(hwndDlg, IDC_CLIENT, sizeof s->client, s->client);
    char secret[SETTING_LINE_SIZE] = "";
    WinQueryDlgItemText(hwndDlg, IDC_SECRET, sizeof secret, secret);
    if (secret[0]) memcpy(s->clientSecret, secret, sizeof secret);
    explicit_bzero(secret, sizeof secret);
}

// Sign in...: the provider's fields are the account's at once (Cancel
// afterwards does not take them back: the sign-in has begun with them), and
// the worker signs in in the browser, then checks. The cases: no provider
// named: nothing but the line that says so; else the sign-in asked for.
static void signInNow(HWND hwndDlg)
{
    ProfileSettings *typed = new ProfileSettings(*more.shown);
    readTokenSource(hwndDlg, FROM_PROVIDER, typed);
    if (!typed->token[0]) {
        WinSetDlgItemText(hwndDlg, IDC_SIGN_IN_STATUS, "Name the provider first");
    } else {
        AccountExtras extras;
        copyAccountExtras(&extras);
        extras.passCmd[0] = '\0';
        memcpy(extras.token, typed->token, sizeof extras.token);
        memcpy(extras.client, typed->client, sizeof extras.client);
        memcpy(extras.clientSecret, typed->clientSecret, sizeof extras.clientSecret);
        storeAccountExtras(&extras);
        explicit_bzero(&extras, sizeof extras);
        check(hwndDlg, IDC_BY_ISSUER);
        biffSignIn();
        WinSetDlgItemText(hwndDlg, IDC_SIGN_IN_STATUS, "Finish the sign-in in the browser");
    }
    explicit_bzero(typed, sizeof *typed);
    delete typed;
}

// Choose...: the server's folders, with those the field names chosen; OK
// there puts the choice into the field.
static void chooseFolders(HWND hwndDlg)
{
    char folders[SETTING_LIST_SIZE] = "";
    WinQueryDlgItemText(hwndDlg, IDC_FOLDERS, sizeof folders, folders);
    if (runFoldersDialog(hwndDlg, folders, sizeof folders)) WinSetDlgItemText(hwndDlg, IDC_FOLDERS, folders);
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
        readTokenSource(hwndDlg, signIn.token, s);
    }
    for (int notify = NOTIFY_OFF; notify <= NOTIFY_FULL; notify++)
        if (checked(hwndDlg, notifyIds[notify])) s->notify = notify;
    s->tray = checked(hwndDlg, IDC_IN_TRAY) ? 1 : 0;
    WinQueryDlgItemText(hwndDlg, IDC_ONMAIL, sizeof s->onMail, s->onMail);
    WinQueryDlgItemText(hwndDlg, IDC_FOLDERS, sizeof s->folders, s->folders);
}

static MRESULT moreDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The cases: opening places and fills the dialog; OK writes the record
    // and closes with 1; Cancel closes with 2 and writes nothing; Sign in...
    // starts the provider's sign-in and stays open; Choose... opens the
    // server's folders over the folders field.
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
        case IDC_SIGN_IN:
            signInNow(hwnd);
            return 0;
        case IDC_CHOOSE_FOLDERS:
            chooseFolders(hwnd);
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
