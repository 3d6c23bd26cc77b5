// What the profile may hold beside the account, written by hand: the
// password command (PASSCMD), the login method (AUTH), and for the notices
// the mail reader (MAILER) and the sound (SOUND).
#pragma once

#include "platform/types.h"

#include <cstddef>

#define EXTRAS_COMMAND_SIZE 4096  // the password command's buffer: 4095 bytes and a zero

enum AuthMethod {
    AUTH_USUAL = 0,               // AUTH absent or not known: the logins of today
    AUTH_XOAUTH2,                 // SASL XOAUTH2 with an OAuth 2.0 access token
    AUTH_OAUTHBEARER,             // SASL OAUTHBEARER (RFC 7628)
};

struct AccountExtras {
    char passCmd[EXTRAS_COMMAND_SIZE];  // line of shell whose first output line is the
                                        // password or token; "" for none
    int auth;                           // an AuthMethod
};

// The two values of application pszApp in the open profile. An AUTH that is
// not known, or a PASSCMD too long to keep, is named on one line and left
// out; the rest of the record is as if it were absent.
void readExtras(HINI hini, PCSZ pszApp, AccountExtras *extras);
// A line of shell kept under key (PASSCMD, ONMAIL) into command, size bytes
// with its zero; "" when absent, and when too long to keep, after a line.
void readCommand(HINI hini, PCSZ app, PCSZ key, char *command, size_t size);
// AUTH's value (size bytes, any case) as an AuthMethod, or -1 when it names
// none; an empty value is AUTH_USUAL.
int  authMethodOf(const char *value, ULONG size);

/* Whose profile */
// The profile's commands (PASSCMD, ONMAIL) run with the user's rights, so
// they are taken only from a profile no one else could have written.

#define EXTRAS_REFUSAL_SIZE 320   // bytes of a refusal's reason, its zero included

// 1 when the profile at path, and every folder above it up to the user's
// home or $XDG_CONFIG_HOME folder (that one included), is the user's and
// no one else may write it: no write bit for others, and none for the group
// unless it is the user's private group (the user's primary group, of the
// user's name, with no other member). A profile outside both folders is
// checked up to the root, where root's folders and sticky ones count as
// sound too. Else 0, with why ("<path> may be written by others") into why
// (size bytes; null: not wanted).
int  profileCommandsAllowed(const char *path, char *why, size_t size);
// At start-up, for a profile whose values name the commands given (passCmd:
// PASSCMD, onMail: ONMAIL): a profile that fails the test above has them
// refused, said on one line ("PASSCMD refused: <why>") that commandRefusal
// keeps for the status text. 1 when they may run.
int  refuseUntrustedCommands(const char *path, bool passCmd, bool onMail);
// That line, or "" when nothing was refused.
const char *commandRefusal();
// 1 when the open profile's key holds a text that is not empty.
int  namesCommand(HINI hini, PCSZ app, PCSZ key);

/* Notices */

// SOUND: the notice asks for the desktop's new-mail sound unless the value
// begins with "0", "n" or "N"; absent, it does. 1 or 0.
int  readSound(HAB hab);
// MAILER: a line of shell that opens the mail reader, into command
// (EXTRAS_COMMAND_SIZE bytes); "" when absent, too long (after a line) or
// refused as PASSCMD and ONMAIL are (after a line).
void readMailer(HAB hab, char *command);
