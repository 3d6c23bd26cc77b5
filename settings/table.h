// The table of settings: every key the profile may hold, one row each, with
// its kind, its default, how its value is read and written, and the line
// that names it when the value is there but damaged. The profile is read
// once, through the table, into one record; Save writes the record back
// through the same rows, each in the profile's own form (its size, a colon,
// its bytes), so that nobody counts bytes by hand.
//
// To add a setting: a field in ProfileSettings, a row in settingRows
// (settings/table.cpp) with its reader and writer, and a line for it in
// README.md and install/pollnap.1.in (a test checks both name every row).
#pragma once

#include "platform/types.h"

#include <cstddef>

#define SETTING_TEXT_SIZE     128    // HOST, USER and PASS: 127 bytes and a zero
#define SETTING_COMMAND_SIZE  4096   // PASSCMD and ONMAIL: 4095 bytes and a zero
#define SETTING_LIST_SIZE     4096   // FOLDERS: 4095 bytes and a zero
#define SETTING_DAMAGE_SIZE   160    // the line naming a damaged value, its zero included
#define SETTING_LINE_SIZE     512    // TOKEN, CLIENT, SECRET and SCOPE: 511 bytes and a zero

// The kinds of value a row holds.
enum SettingKind {
    SETTING_TEXT,        // UTF-8 text in 128 bytes, zero bytes behind
    SETTING_SCRAMBLED,   // 128 bytes: the text XOR the user name
    SETTING_NUMBER,      // a signed 32-bit integer in 4 bytes, least significant first
    SETTING_COMMAND,     // a line of shell, as many bytes as it has
    SETTING_CHOICE,      // one of a few words or digits
    SETTING_LIST,        // UTF-8 names with commas between, as many bytes as it has
    SETTING_LINE,        // a line of printable ASCII, as many bytes as it has
};

// The login methods AUTH names.
enum AuthMethod {
    AUTH_USUAL = 0,      // AUTH absent: the password (USER/PASS, APOP, LOGIN)
    AUTH_XOAUTH2,        // SASL XOAUTH2 with an OAuth 2.0 access token
    AUTH_OAUTHBEARER,    // SASL OAUTHBEARER (RFC 7628)
};

// NOTIFY: desktop notices of new mail.
#define NOTIFY_OFF   0   // none
#define NOTIFY_COUNT 1   // how many messages are new, nothing of them
#define NOTIFY_FULL  2   // with each new message's sender and subject: the default

// Everything the profile holds for one program name, as read.
struct ProfileSettings {
    char host[SETTING_TEXT_SIZE];         // HOST: the server; "" none
    char user[SETTING_TEXT_SIZE];         // USER: the mailbox's user name
    char password[SETTING_TEXT_SIZE];     // PASS, descrambled; "" none (the keyring may have it)
    LONG interval;                        // TIME: seconds between checks
    char passCmd[SETTING_COMMAND_SIZE];   // PASSCMD: shell line giving the password or token; "" none
    int auth;                             // AUTH: an AuthMethod
    int notify;                           // NOTIFY: NOTIFY_OFF, NOTIFY_COUNT or NOTIFY_FULL
    int tray;                             // TRAY: 1 in the panel's tray, 0 on the desktop
    char onMail[SETTING_COMMAND_SIZE];    // ONMAIL: shell line run on new mail; "" none
    char mailer[SETTING_COMMAND_SIZE];    // MAILER: shell line opening the mail reader; "" the desktop's
    int sound;                            // SOUND: 1 notices ask for the desktop's sound, 0 for none
    char folders[SETTING_LIST_SIZE];      // FOLDERS: IMAP folders watched, "*" for every one that
                                          // matters; "" the host's one mailbox
    char token[SETTING_LINE_SIZE];        // TOKEN: where the OAuth 2.0 token comes from: "goa", an
                                          // issuer's https:// URL, or "" (PASSCMD or the password)
    char client[SETTING_LINE_SIZE];       // CLIENT: the OAuth client id registered with the issuer; ""
                                          // the build's default for a known issuer
    char clientSecret[SETTING_LINE_SIZE]; // SECRET: the client's secret, where the profile holds one
                                          // written by hand; Save moves it into the keyring
    char scope[SETTING_LINE_SIZE];        // SCOPE: the scopes asked for; "" the known issuer's
    bool passPresent;                     // PASS was in the profile (not empty)
};

// How a value is read: 1 when it is taken into the record, 0 when it is
// damaged, with the line naming it into why (SETTING_DAMAGE_SIZE bytes)
// and the record's field left at its default. size bytes at value.
typedef int (*SettingReader)(const char *value, ULONG size, ProfileSettings *s, char *why);
// How a value is written: its bytes into value (room for 4096), and their
// count; -1 to leave the key out of the profile (the default, or nothing).
typedef LONG (*SettingWriter)(const ProfileSettings *s, char *value);

struct SettingRow {
    const char *key;             // its name in the profile
    SettingKind kind;
    const char *defaultText;     // the default, as README and the manual page say it
    const char *meaning;         // one line: what it is and its values
    SettingReader read;
    SettingWriter write;
    const char *damaged;         // when it is damaged, as the line says it; null: never
};

extern const SettingRow settingRows[];
extern const int settingRowCount;

// The row of key, or null.
const SettingRow *settingRow(const char *key);

// Every field at its default.
void defaultSettings(ProfileSettings *s);
// Every row of application app in the open profile into s, which keeps its
// defaults for what is absent. 1 when nothing was damaged; else 0 with the
// first damaged row's line in damage (SETTING_DAMAGE_SIZE bytes; null:
// not wanted), and with SETTINGS_SAY each such line on standard output.
enum SettingsLines { SETTINGS_QUIET, SETTINGS_SAY };
int  readSettings(HINI hini, PCSZ app, ProfileSettings *s, char *damage, SettingsLines lines);
// One row of s into the open profile: its value, or its removal where the
// writer leaves it out. TRUE when the handle took it.
BOOL writeSetting(HINI hini, PCSZ app, const SettingRow *row, const ProfileSettings *s);

// TOKEN's value "goa": the desktop's online accounts.
#define TOKEN_GOA "goa"
// 1 when TOKEN names GNOME Online Accounts, in any case.
int  tokenFromGoa(const char *token);

// AUTH's value (size bytes, any case) as an AuthMethod, or -1 when it names
// none; an empty value is AUTH_USUAL.
int  authMethodOf(const char *value, ULONG size);
// AUTH's word for a method: "" for AUTH_USUAL.
const char *authWord(int auth);
// 1 when a line of shell has its quotes closed and ends in no lone
// backslash, the cases in which sh would refuse or wait for more; else 0
// with what is wrong ("an unclosed single quote") into why, when given.
int  shellLineParses(const char *line, const char **why);

// The profile's PASS value: the password, its zero byte included, XOR the
// user name repeated; zero bytes behind. user must not be empty.
void scramblePass(const char *password, const char *user, char stored[SETTING_TEXT_SIZE]);
// The reverse, up to the first zero result: 1, or 0 with an empty password
// when no zero comes within the 128 bytes (a damaged value or another key).
int  unscramblePass(const char stored[SETTING_TEXT_SIZE], const char *user, char password[SETTING_TEXT_SIZE]);

/* What the last read found damaged */
// Kept for the status text and the check, which fails while it holds: a
// damaged value never lets another one (a keyring's password, the usual
// login) stand in for it. Any thread.
void setProfileDamage(const char *line);      // "" clears it
void copyProfileDamage(char line[SETTING_DAMAGE_SIZE]);
