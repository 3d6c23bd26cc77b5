// The setup dialog: the account's server, user name, password and interval,
// edited in place. OK applies them, Save applies and writes them to the
// profile and leaves the dialog open, Cancel closes it.
#pragma once

#include "platform/types.h"

#define IDD_SETUP 30   // the dialog template
#define IDC_SAVE  31   // its Save button
#define IDC_HOST  32   // entry field: the server
#define IDC_USER  33   // entry field: the user name
#define IDC_PASS  34   // entry field: the password, shown unreadable
#define IDC_TIME  35   // spin button: seconds between checks

// The fields take at least this many characters: 63 take at most 126 bytes
// even where every one is a double-byte character, so all fit the account's
// 127. A longer text already in the account is taken whole.
#define SETUP_TEXT_LIMIT 63
#define SETUP_TIME_MIN   1       // one second
#define SETUP_TIME_MAX   21600   // six hours

int     runSetupDialog(HWND hwndOwner);   // 1 when closed with OK, else 0
MRESULT setupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void    fillSetupDialog(HWND hwndDlg);    // the account into the controls
void    readSetupDialog(HWND hwndDlg);    // the controls into the account
