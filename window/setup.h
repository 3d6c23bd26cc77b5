// The setup dialog: the account's server, user name, password and interval,
// edited in place, and through More... the profile's other settings. OK
// applies them, Save applies and writes them to the profile, says inside the
// dialog what happened, and leaves the dialog open; Cancel closes it.
#pragma once

#include "platform/types.h"

#define IDD_SETUP 30   // the dialog template
#define IDC_SAVE  31   // its Save button
#define IDC_HOST  32   // entry field: the server
#define IDC_USER  33   // entry field: the user name
#define IDC_PASS  34   // entry field: the password, shown unreadable
#define IDC_TIME  35   // spin button: seconds between checks
#define IDC_SETUP_MORE 36  // its More... button: the profile's other settings (window/more.h)
#define IDC_STATUS 37  // read-only text of two lines: what the last Save did

// The fields take at least this many characters: 63 of up to two UTF-8 bytes
// each (every Latin, Greek or Cyrillic letter) fit the account's 127 bytes;
// of a text of wider characters beyond 127 bytes, the characters that fit are
// kept, never half of one. A longer text already in the account is taken whole.
#define SETUP_TEXT_LIMIT 63
#define SETUP_TIME_MIN   1       // one second
#define SETUP_TIME_MAX   21600   // six hours

int     runSetupDialog(HWND hwndOwner);   // 1 when closed with OK, else 0
