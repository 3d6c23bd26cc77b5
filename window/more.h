// The setup dialog's More part: every setting of the profile beyond the
// account's four, in a dialog of its own that the setup dialog opens.
//   sign-in: the password (kept in the keyring, or in the profile where no
//            keyring answers), a password command, OAuth 2.0 with its
//            mechanism, XOAUTH2 or OAUTHBEARER, and the command giving the
//            token, GNOME Online Accounts, or the provider's sign-in in the
//            browser (TOKEN, CLIENT, SECRET), which Sign in... starts at once
//   notices: none, the count only, or each message's sender and subject
//   where the hamster lives: on the desktop or in the panel's tray
//   a command to run on new mail
//   the IMAP folders to watch (FOLDERS), as the profile writes them, or as
//            chosen from the server's list that Choose... opens
#pragma once

#include "platform/types.h"
#include "settings/table.h"

#define IDD_SETUP_MORE     40   // the dialog template
#define IDC_BY_PASSWORD    41   // radio buttons: how the login goes
#define IDC_BY_COMMAND     42
#define IDC_BY_XOAUTH2     43
#define IDC_BY_OAUTHBEARER 44
#define IDC_PASSCMD        45   // entry field: the password or token command
#define IDC_NOTIFY_OFF     46   // radio buttons: the notices
#define IDC_NOTIFY_COUNT   47
#define IDC_NOTIFY_FULL    48
#define IDC_ON_DESKTOP     49   // radio buttons: where the hamster lives
#define IDC_IN_TRAY        50
#define IDC_ONMAIL         51   // entry field: the command run on new mail
#define IDC_FOLDERS        52   // entry field: the IMAP folders watched
#define IDC_BY_GOA         53   // radio buttons, of the sign-in's: GNOME Online Accounts (TOKEN=goa)
#define IDC_BY_ISSUER      54   // the provider's sign-in (TOKEN=<issuer URL>)
#define IDC_ISSUER         55   // entry fields: the provider's issuer URL,
#define IDC_CLIENT         56   // its client id,
#define IDC_SECRET         57   // and its client secret, shown unreadable
#define IDC_SIGN_IN        58   // button: the sign-in in the browser now
#define IDC_SIGN_IN_STATUS 59   // text: what Sign in... did
#define IDC_CHOOSE_FOLDERS 64   // button: the server's folders to choose from

// Shows the dialog over s's PASSCMD, AUTH, TOKEN, CLIENT, SECRET, NOTIFY,
// TRAY, ONMAIL and FOLDERS; OK puts
// what it shows back into s. 1 when closed with OK, else 0 and s as it was.
int runMoreDialog(HWND hwndOwner, ProfileSettings *s);
