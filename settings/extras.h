// The password command (PASSCMD), the login method (AUTH) and the folders
// watched (FOLDERS) as the account keeps them, and whether the profile may
// name commands at all.
#pragma once

#include "platform/types.h"
#include "settings/table.h"

#include <cstddef>

#define EXTRAS_COMMAND_SIZE SETTING_COMMAND_SIZE   // the password command's buffer: 4095 bytes and a zero

struct AccountExtras {
    char passCmd[EXTRAS_COMMAND_SIZE];  // line of shell whose first output line is the
                                        // password or token; "" for none
    int auth;                           // an AuthMethod (settings/table.h)
    char folders[SETTING_LIST_SIZE];    // FOLDERS: the IMAP folders watched as the profile
                                        // writes them; "" the host's one mailbox
    char token[SETTING_LINE_SIZE];      // TOKEN: "goa", an issuer's URL, or "" for none
    char client[SETTING_LINE_SIZE];     // CLIENT: the client id; "" the build's default
    char clientSecret[SETTING_LINE_SIZE];   // SECRET as the profile held it; "" the keyring's or none
    char scope[SETTING_LINE_SIZE];      // SCOPE: "" the known issuer's
};

// The profile's token source and its client into extras.
void takeTokenSource(const ProfileSettings *s, AccountExtras *extras);

// The values of application pszApp in the open profile, through the
// table's rows. A damaged one is named on one line and left out; the rest
// of the record is as if it were absent.
void readExtras(HINI hini, PCSZ pszApp, AccountExtras *extras);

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
