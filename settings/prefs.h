// The profile's values beyond the account, which users write by hand: each
// keeps the profile's form (its size, a colon, its bytes) and is read once at
// start-up.
#pragma once

#include "platform/types.h"

// NOTIFY: desktop notices of new mail.
#define NOTIFY_OFF   0   // none
#define NOTIFY_COUNT 1   // how many messages are new, nothing of them
#define NOTIFY_FULL  2   // with each new message's sender and subject: the default

// NOTIFY from the profile: a value that begins with "0", "n" or "N", or a
// zero byte, is NOTIFY_OFF; "1" is NOTIFY_COUNT; absent or anything else,
// NOTIFY_FULL. Says so on a line when it is off.
int readNotify(HAB hab);

#define ONMAIL_SIZE 4096   // ONMAIL's buffer: 4095 bytes of command and a zero

// ONMAIL from the profile: a line of shell to run on new mail, into command
// (ONMAIL_SIZE bytes); "" when absent, and when the profile is refused
// commands (settings/extras.h). One too long to keep is named on a line and
// left out rather than cut, which would run another command.
void readOnMail(HAB hab, char *command);

// TRAY: the hamster in the panel's tray instead of on the desktop when the
// profile's value begins with "1"; absent or anything else, on the desktop.
int readTray(HAB hab);
