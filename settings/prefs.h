// NOTIFY, ONMAIL and TRAY, each read from the profile on its own through the
// table's rows (settings/table.h), where the record read at start-up is not
// at hand.
#pragma once

#include "platform/types.h"
#include "settings/table.h"

// NOTIFY from the profile: NOTIFY_OFF, NOTIFY_COUNT or NOTIFY_FULL as the
// table reads it. Says so on a line when it is off.
int readNotify(HAB hab);

#define ONMAIL_SIZE SETTING_COMMAND_SIZE   // ONMAIL's buffer: 4095 bytes of command and a zero

// ONMAIL from the profile: a line of shell to run on new mail, into command
// (ONMAIL_SIZE bytes); "" when absent, damaged, and when the profile is
// refused commands (settings/extras.h).
void readOnMail(HAB hab, char *command);

// TRAY: the hamster in the panel's tray instead of on the desktop when the
// profile's value begins with "1"; absent or anything else, on the desktop.
int readTray(HAB hab);

// Start-up's lines and choices for a record read already: "notifications
// off" when NOTIFY is, and ONMAIL left out where commands are refused.
void announceNotify(int notify);
void trustedOnMail(const ProfileSettings *s, char *command);
// MAILER from the record into command (SETTING_COMMAND_SIZE bytes), or ""
// where the profile may name no commands, said on a line of its own.
void trustedMailer(const ProfileSettings *s, char *command);
// Says so on a line when the notices ask for no sound.
void announceSound(int sound);
