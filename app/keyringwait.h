// The wait for a keyring that is still locked at login: the hamster is
// shown and the message loop runs (Exit works), while a thread asks the
// keyring again with a growing pause, for two minutes at most.
#pragma once

#include "platform/win.h"

#define KEYRING_WAIT_FIRST 1000     // ms before the first new question
#define KEYRING_WAIT_LAST  120000   // ms after which the keyring is given up

// Runs the loop for hwnd's messages until the keyring answers other than
// "locked" or the time is up: 1 when it answered (the account holds the
// password if it had one), 0 when it stayed locked, -1 when WM_QUIT came
// first (the program is to end; the message is taken).
int awaitKeyring(HAB hab, HWND hwnd);
