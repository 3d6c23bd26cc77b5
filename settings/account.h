// The account: the one mailbox the program watches, over POP3 or IMAP, built
// from defaults, the INI profile and the command line, and written back by Save.
#pragma once

#include "platform/types.h"
#include "settings/extras.h"
#include "settings/table.h"

#include <cstddef>

#define ACCOUNT_TEXT_SIZE SETTING_TEXT_SIZE
#define SAVE_OUTCOME_SIZE 256   // bytes of what Save says for the dialog, its zero included

struct AccountSettings {
    char host[ACCOUNT_TEXT_SIZE];      // the server, in one of the forms mailwatch/server.h reads
    char user[ACCOUNT_TEXT_SIZE];      // mailbox user name; also the password's scrambling key
    char password[ACCOUNT_TEXT_SIZE];  // password in plain text (scrambled only in the profile)
    LONG interval;                     // seconds between checks; 0 makes the account incomplete
};

// Start-up: defaults, then the profile; the command line's account options
// come after it (settings/options.h). Whether the account is complete is
// checkAccount's to tell.
void initAccount(HAB hab);
// How often initAccount ran: what the setup dialog put in effect beyond the
// profile belongs to the account it was done for.
ULONG accountStarts();
// The profile's values over the account's, read once through the table; a
// damaged value is named on a line and kept for the status text.
void loadAccount(HAB hab);
// Save: every row of the table into the profile, the account's four and
// more's others (PASSCMD, AUTH, NOTIFY, TRAY, ONMAIL); with more null, the
// account's four only, the others as the file has them. 1 when the profile
// holds them; 0 after a diagnostic line. Either way what happened goes into
// said (size bytes; null: not wanted) for the dialog: "Saved, the password
// in the keyring", "Saved, the password in the profile: no keyring answered
// (no session bus)", "Not saved: Permission denied".
int  saveSettings(HAB hab, const ProfileSettings *more, char *said, size_t size);
int  saveAccount(HAB hab);       // saveSettings of the account's four
// The profile as last read or saved: the user-interface thread's.
void copyProfileSettings(ProfileSettings *out);
// 1 when complete; else 0 after the line of the first missing item. The
// password is not missing while a password command gives it.
int  checkAccount();

/* Where the password lives */
// The cases, first match wins: PASSCMD set, its output at each check; PASS
// in the profile, that (so stored profiles keep working); else the
// keyring's item for the program, the host and the user. Save puts the
// password into the keyring where one answers, and removes PASS then.
//
// The keyring's answer at the last load: a SecretReason (platform/secret.h),
// SECRET_NOT_FOUND when it was not asked (PASS, PASSCMD, or no host or user).
ULONG accountKeyringState();
// Asks the keyring for the account's password, as loadAccount does, and
// stores it into the account: a SecretReason. Any thread.
ULONG fetchKeyringPassword();

/* A client's secret (SECRET) */
// Kept in the keyring under the issuer and the client id; never in the
// profile. 1 when the keyring took it; else 0 after a line.
int   storeClientSecret(const char *issuer, const char *client, const char *secret);
// The kept secret into secret (size bytes, zero-ended; "" when none): a
// SecretReason. Any thread.
ULONG fetchClientSecret(const char *issuer, const char *client, char *secret, size_t size);

// scramblePass and unscramblePass, PASS's form, are settings/table.h's.

// Copies text into a field, cut to 127 bytes between characters, with zero
// bytes behind it.
void setAccountText(char field[ACCOUNT_TEXT_SIZE], const char *text);

// The record is shared by the user-interface thread, which writes it, and the
// worker, which reads it for each check and each timed wait: both go through
// these two, which hold one lock for the copy, so neither sees half a change.
void copyAccount(AccountSettings *out);       // a consistent copy of the account
void storeAccount(const AccountSettings *in); // replaces the account; texts are cut to 127 bytes
// The profile's PASSCMD and AUTH, kept beside the account under its lock.
void copyAccountExtras(AccountExtras *out);
void storeAccountExtras(const AccountExtras *in);
// PASSCMD's output (a password or an OAuth 2.0 token) is made for the
// profile's server only: with the account moved to another server by source
// ("-h", "the setup dialog"), PASSCMD and AUTH are left out for this run,
// after a line, where the profile had them.
void dropAccountCommands(const char *source);
