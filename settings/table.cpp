// The table of settings and the profile's record: each key's reader and
// writer in the profile's own value form, and the damaged values of the
// last read.
#include "settings/table.h"

#include "platform/dos.h"
#include "platform/prf.h"
#include "platform/utf8.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#define SETTING_READ_SIZE 65536   // bytes read of a value, so that a long one can be told

static struct {
    std::mutex lock;                          // held for the copy in and out, and only then
    char damage[SETTING_DAMAGE_SIZE] = "";    // the last read's first damaged value; guarded by lock
} found;

void setProfileDamage(const char *line)
{
    std::lock_guard<std::mutex> guard(found.lock);
    snprintf(found.damage, sizeof found.damage, "%s", line ? line : "");
}

void copyProfileDamage(char line[SETTING_DAMAGE_SIZE])
{
    std::lock_guard<std::mutex> guard(found.lock);
    memcpy(line, found.damage, SETTING_DAMAGE_SIZE);
}

/* Pieces the rows share */

// A value as it may be printed on one line: printable ASCII kept, the rest
// shown as "?", at most size - 1 bytes.
static void printable(const char *value, ULONG length, char *text, size_t size)
{
    size_t n = 0;
    for (ULONG i = 0; i < length && n + 1 < size; ++i)
        text[n++] = value[i] >= 0x20 && value[i] < 0x7f ? value[i] : '?';
    text[n] = '\0';
}

// A text field: the bytes up to the first zero, cut between characters.
static void takeText(char field[SETTING_TEXT_SIZE], const char *value, ULONG size)
{
    size_t length = strnlen(value, size);
    size_t n = size_t(utf8Fit(value, int(length), SETTING_TEXT_SIZE - 1));
    memcpy(field, value, n);
    memset(field + n, 0, SETTING_TEXT_SIZE - n);
}

int authMethodOf(const char *value, ULONG size)
{
    if (size == 0) return AUTH_USUAL;
    if (size == 7 && strncasecmp(value, "XOAUTH2", 7) == 0) return AUTH_XOAUTH2;
    if (size == 11 && strncasecmp(value, "OAUTHBEARER", 11) == 0) return AUTH_OAUTHBEARER;
    return -1;
}

const char *authWord(int auth)
{
    return auth == AUTH_XOAUTH2 ? "XOAUTH2" : auth == AUTH_OAUTHBEARER ? "OAUTHBEARER" : "";
}

// The cases sh refuses or waits for more on: a quote left open, or a
// backslash with nothing behind it. Inside single quotes nothing is
// special; inside double quotes a backslash still escapes.
int shellLineParses(const char *line, const char **why)
{
    char quote = 0;
    for (const char *p = line; *p; p++) {
        if (quote == '\'') {
            if (*p == '\'') quote = 0;
        } else if (*p == '\\') {
            if (!p[1]) {
                if (why) *why = "it ends in a lone backslash";
                return 0;
            }
            p++;
        } else if (quote == '"') {
            if (*p == '"') quote = 0;
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        }
    }
    if (quote && why) *why = quote == '\'' ? "an unclosed single quote" : "an unclosed double quote";
    return quote == 0;
}

void scramblePass(const char *password, const char *user, char stored[SETTING_TEXT_SIZE])
{
    memset(stored, 0, SETTING_TEXT_SIZE);
    size_t n = strlen(user);
    if (n == 0) return;
    for (size_t i = 0; i < SETTING_TEXT_SIZE; i++) {
        stored[i] = char(password[i] ^ user[i % n]);
        if (password[i] == '\0') break;
    }
}

// A stored zero byte is no end mark (it is a password byte equal to its key
// byte); only a zero result, the terminator, ends the password.
int unscramblePass(const char stored[SETTING_TEXT_SIZE], const char *user, char password[SETTING_TEXT_SIZE])
{
    size_t n = strlen(user);
    for (size_t i = 0; n && i < SETTING_TEXT_SIZE; i++) {
        password[i] = char(stored[i] ^ user[i % n]);
        if (password[i] == '\0') {
            memset(password + i, 0, SETTING_TEXT_SIZE - i);
            return 1;
        }
    }
    memset(password, 0, SETTING_TEXT_SIZE);
    return 0;
}

/* The rows' readers: size bytes at value, present */

// HOST and USER: up to 128 bytes; more is damaged and not taken. An empty
// value leaves the default.
static int readTextRow(const char *key, char field[SETTING_TEXT_SIZE], const char *value, ULONG size, char *why)
{
    if (size > SETTING_TEXT_SIZE) {
        snprintf(why, SETTING_DAMAGE_SIZE, "%s is damaged: %lu bytes, more than %d", key, (unsigned long)size,
                 SETTING_TEXT_SIZE);
        return 0;
    }
    if (size > 0) takeText(field, value, size);
    return 1;
}

static int readHost(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readTextRow("HOST", s->host, value, size, why);
}

static int readUser(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readTextRow("USER", s->user, value, size, why);
}

// PASS is read after USER, which scrambles it; without a user name it
// cannot be read, and an empty PASS is none.
static int readPass(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    if (size == 0 || !s->user[0]) return 1;
    char stored[SETTING_TEXT_SIZE] = {};
    char password[SETTING_TEXT_SIZE];
    int ok = size <= SETTING_TEXT_SIZE;
    if (ok) memcpy(stored, value, size);
    ok = ok && unscramblePass(stored, s->user, password);
    if (ok) {
        takeText(s->password, password, SETTING_TEXT_SIZE);
        s->passPresent = password[0] != '\0';
    } else {
        snprintf(why, SETTING_DAMAGE_SIZE, "PASS is damaged: it does not descramble under USER");
    }
    explicit_bzero(stored, sizeof stored);
    explicit_bzero(password, sizeof password);
    return ok;
}

static int readTime(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    if (size != 4) {
        snprintf(why, SETTING_DAMAGE_SIZE, "TIME is damaged: %lu bytes, not 4", (unsigned long)size);
        return 0;
    }
    const unsigned char *b = reinterpret_cast<const unsigned char *>(value);
    s->interval = LONG(ULONG(b[0]) | ULONG(b[1]) << 8 | ULONG(b[2]) << 16 | ULONG(b[3]) << 24);
    return 1;
}

// A command is a text: it ends at its first zero byte, if it has one. One
// too long for its buffer is left out rather than cut, which would run
// another command; so is one sh could not read.
static int readCommandRow(const char *key, char field[SETTING_COMMAND_SIZE], const char *value, ULONG size,
                          char *why)
{
    size_t length = strnlen(value, size);
    if (length >= SETTING_COMMAND_SIZE) {
        snprintf(why, SETTING_DAMAGE_SIZE, "%s is longer than %d bytes: not used", key, SETTING_COMMAND_SIZE - 1);
        return 0;
    }
    memcpy(field, value, length);
    field[length] = '\0';
    const char *wrong = nullptr;
    if (!shellLineParses(field, &wrong)) {
        snprintf(why, SETTING_DAMAGE_SIZE, "%s does not parse: %s", key, wrong);
        field[0] = '\0';
        return 0;
    }
    return 1;
}

static int readPassCmd(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readCommandRow("PASSCMD", s->passCmd, value, size, why);
}

static int readOnMail(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readCommandRow("ONMAIL", s->onMail, value, size, why);
}

static int readMailer(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readCommandRow("MAILER", s->mailer, value, size, why);
}

// Every byte part of a whole UTF-8 character, overlong forms and
// surrogates refused: the names go to the server in another form.
static bool wellFormedUtf8(const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + length;
    while (p < end) {
        int extra = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || end - p <= extra) return false;
        unsigned long c = extra == 0 ? *p : *p & (0x3F >> extra);
        for (int i = 1; i <= extra; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = c << 6 | (p[i] & 0x3F);
        }
        static const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

// FOLDERS: a text (zero bytes end it) of UTF-8; one too long for its
// buffer is left out rather than cut, which would watch another folder.
static int readFolders(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    size_t length = strnlen(value, size);
    if (length >= SETTING_LIST_SIZE) {
        snprintf(why, SETTING_DAMAGE_SIZE, "FOLDERS is longer than %d bytes: not used", SETTING_LIST_SIZE - 1);
        return 0;
    }
    if (!wellFormedUtf8(value, length)) {
        snprintf(why, SETTING_DAMAGE_SIZE, "FOLDERS is not UTF-8: not used");
        return 0;
    }
    memcpy(s->folders, value, length);
    s->folders[length] = '\0';
    return 1;
}

static int readAuth(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    size = ULONG(strnlen(value, size));   // a text: zero bytes end it
    int method = authMethodOf(value, size);
    if (method >= 0) {
        s->auth = method;
        return 1;
    }
    char shown[64];
    printable(value, size, shown, sizeof shown);
    snprintf(why, SETTING_DAMAGE_SIZE, "AUTH %s is not known: no login until it names XOAUTH2 or OAUTHBEARER",
             shown);
    return 0;
}

// A value that begins with "0", "n" or "N", or a zero byte, is off; "1" is
// the count; anything else is the default.
static int readNotify(const char *value, ULONG size, ProfileSettings *s, char *)
{
    if (size > 0) s->notify = value[0] == '\0' || strchr("0nN", value[0]) ? NOTIFY_OFF
                              : value[0] == '1'                           ? NOTIFY_COUNT
                                                                          : NOTIFY_FULL;
    return 1;
}

static int readTray(const char *value, ULONG size, ProfileSettings *s, char *)
{
    s->tray = size > 0 && value[0] == '1';
    return 1;
}

// Off as NOTIFY is off: a value that begins with "0", "n" or "N", or a zero
// byte; anything else leaves the sound on.
static int readSound(const char *value, ULONG size, ProfileSettings *s, char *)
{
    if (size > 0) s->sound = !(value[0] == '\0' || strchr("0nN", value[0]));
    return 1;
}

// TOKEN, CLIENT, SECRET and SCOPE: printable ASCII on one line, within
// SETTING_LINE_SIZE - 1 bytes; a zero byte ends it. Anything else is damaged
// and not taken: a cut or altered URL or id would send the user elsewhere.
static int readLineRow(const char *key, char field[SETTING_LINE_SIZE], const char *value, ULONG size, char *why)
{
    size_t length = strnlen(value, size);
    if (length >= SETTING_LINE_SIZE) {
        snprintf(why, SETTING_DAMAGE_SIZE, "%s is longer than %d bytes: not used", key, SETTING_LINE_SIZE - 1);
        return 0;
    }
    for (size_t i = 0; i < length; i++) {
        if (value[i] < 0x20 || value[i] > 0x7e) {
            snprintf(why, SETTING_DAMAGE_SIZE, "%s is damaged: it holds a byte that is no printable ASCII", key);
            return 0;
        }
    }
    memcpy(field, value, length);
    memset(field + length, 0, SETTING_LINE_SIZE - length);
    return 1;
}

int tokenFromGoa(const char *token)
{
    return strcasecmp(token, TOKEN_GOA) == 0;
}

// TOKEN is "goa" or an issuer's https:// URL; anything else is damaged, so
// that a typo never sends a login to a place the user did not name.
static int readToken(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    if (!readLineRow("TOKEN", s->token, value, size, why)) return 0;
    if (!s->token[0] || tokenFromGoa(s->token) || strncasecmp(s->token, "https://", 8) == 0) return 1;
    char shown[64];
    printable(s->token, ULONG(strlen(s->token)), shown, sizeof shown);
    snprintf(why, SETTING_DAMAGE_SIZE, "TOKEN %s is not known: no login until it names goa or an https:// issuer",
             shown);
    memset(s->token, 0, sizeof s->token);
    return 0;
}

static int readClient(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readLineRow("CLIENT", s->client, value, size, why);
}

static int readClientSecret(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readLineRow("SECRET", s->clientSecret, value, size, why);
}

static int readScope(const char *value, ULONG size, ProfileSettings *s, char *why)
{
    return readLineRow("SCOPE", s->scope, value, size, why);
}

/* The rows' writers */

// HOST, USER: always 128 bytes, whatever the text's length.
static LONG writeHost(const ProfileSettings *s, char *value)
{
    memcpy(value, s->host, SETTING_TEXT_SIZE);
    return SETTING_TEXT_SIZE;
}

static LONG writeUser(const ProfileSettings *s, char *value)
{
    memcpy(value, s->user, SETTING_TEXT_SIZE);
    return SETTING_TEXT_SIZE;
}

// 128 bytes, scrambled; 128 zero bytes without a user name.
static LONG writePass(const ProfileSettings *s, char *value)
{
    memset(value, 0, SETTING_TEXT_SIZE);
    if (s->user[0]) scramblePass(s->password, s->user, value);
    return SETTING_TEXT_SIZE;
}

static LONG writeTime(const ProfileSettings *s, char *value)
{
    ULONG t = ULONG(s->interval);
    unsigned char b[4] = {BYTE(t), BYTE(t >> 8), BYTE(t >> 16), BYTE(t >> 24)};
    memcpy(value, b, 4);
    return 4;
}

static LONG writeCommandRow(const char *command, char *value)
{
    size_t length = strnlen(command, SETTING_COMMAND_SIZE - 1);
    if (length == 0) return -1;
    memcpy(value, command, length);
    return LONG(length);
}

static LONG writePassCmd(const ProfileSettings *s, char *value) { return writeCommandRow(s->passCmd, value); }

static LONG writeOnMail(const ProfileSettings *s, char *value) { return writeCommandRow(s->onMail, value); }

static LONG writeMailer(const ProfileSettings *s, char *value) { return writeCommandRow(s->mailer, value); }

static LONG writeFolders(const ProfileSettings *s, char *value)
{
    size_t length = strnlen(s->folders, SETTING_LIST_SIZE - 1);
    if (length == 0) return -1;
    memcpy(value, s->folders, length);
    return LONG(length);
}

static LONG writeAuth(const ProfileSettings *s, char *value)
{
    const char *word = authWord(s->auth);
    if (!word[0]) return -1;
    memcpy(value, word, strlen(word));
    return LONG(strlen(word));
}

static LONG writeNotify(const ProfileSettings *s, char *value)
{
    if (s->notify == NOTIFY_FULL) return -1;
    value[0] = s->notify == NOTIFY_OFF ? '0' : '1';
    return 1;
}

static LONG writeTray(const ProfileSettings *s, char *value)
{
    if (!s->tray) return -1;
    value[0] = '1';
    return 1;
}

static LONG writeSound(const ProfileSettings *s, char *value)
{
    if (s->sound) return -1;
    value[0] = '0';
    return 1;
}

static LONG writeLineRow(const char *field, char *value)
{
    size_t length = strnlen(field, SETTING_LINE_SIZE - 1);
    if (length == 0) return -1;
    memcpy(value, field, length);
    return LONG(length);
}

static LONG writeToken(const ProfileSettings *s, char *value) { return writeLineRow(s->token, value); }

static LONG writeClient(const ProfileSettings *s, char *value) { return writeLineRow(s->client, value); }

static LONG writeScope(const ProfileSettings *s, char *value) { return writeLineRow(s->scope, value); }

// A client's secret is never written to the profile: Save keeps it in the
// keyring (settings/account.cpp), and this row only removes the key.
static LONG writeClientSecret(const ProfileSettings *, char *) { return -1; }

/* The table */

// In the order they are read: USER before PASS, which it scrambles.
const SettingRow settingRows[] = {
    {"HOST", SETTING_TEXT, "none", "the server, as -h takes it (pop3s://, imaps://, ...)", readHost, writeHost,
     "HOST is damaged: more than 128 bytes"},
    {"USER", SETTING_TEXT, "none", "the mailbox's user name", readUser, writeUser,
     "USER is damaged: more than 128 bytes"},
    {"PASS", SETTING_SCRAMBLED, "none (the keyring's)",
     "the password, scrambled, where no keyring took it", readPass, writePass,
     "PASS is damaged: it does not descramble under USER"},
    {"TIME", SETTING_NUMBER, "30", "seconds between checks", readTime, writeTime, "TIME is damaged: N bytes, not 4"},
    {"PASSCMD", SETTING_COMMAND, "none",
     "a shell command whose first output line is the password or OAuth 2.0 token", readPassCmd, writePassCmd,
     "PASSCMD is longer than 4095 bytes, or does not parse"},
    {"AUTH", SETTING_CHOICE, "the password",
     "XOAUTH2 or OAUTHBEARER: OAuth 2.0 with the token PASSCMD gives", readAuth, writeAuth,
     "AUTH WORD is not known"},
    {"NOTIFY", SETTING_CHOICE, "2", "notices of new mail: 0 none, 1 the count only, 2 each sender and subject",
     readNotify, writeNotify, nullptr},
    {"TRAY", SETTING_CHOICE, "0", "1: the hamster in the panel's tray instead of on the desktop", readTray,
     writeTray, nullptr},
    {"ONMAIL", SETTING_COMMAND, "none", "a shell command run when new mail comes", readOnMail, writeOnMail,
     "ONMAIL is longer than 4095 bytes, or does not parse"},
    {"MAILER", SETTING_COMMAND, "the desktop's mailto: handler",
     "a shell command that opens the mail reader, from a notice or the menu", readMailer, writeMailer,
     "MAILER is longer than 4095 bytes, or does not parse"},
    {"SOUND", SETTING_CHOICE, "1", "0: notices ask the desktop for no sound", readSound, writeSound, nullptr},
    {"FOLDERS", SETTING_LIST, "the server's one mailbox",
     "IMAP folders to watch, commas between (%2C a comma in a name), or * for all but junk, trash, sent, drafts",
     readFolders, writeFolders, "FOLDERS is longer than 4095 bytes, or not UTF-8"},
    {"TOKEN", SETTING_LINE, "none (PASSCMD or the password)",
     "where the OAuth 2.0 token comes from: goa (GNOME Online Accounts) or the issuer's https:// URL", readToken,
     writeToken, "TOKEN WORD is not known, or longer than 511 bytes"},
    {"CLIENT", SETTING_LINE, "the build's for a known issuer", "the OAuth client id registered with TOKEN's issuer",
     readClient, writeClient, "CLIENT is longer than 511 bytes, or not printable ASCII"},
    {"SECRET", SETTING_LINE, "none", "the OAuth client's secret, where the issuer wants one; Save moves it into the keyring",
     readClientSecret, writeClientSecret, "SECRET is longer than 511 bytes, or not printable ASCII"},
    {"SCOPE", SETTING_LINE, "the known issuer's", "the OAuth scopes asked for, separated by spaces", readScope,
     writeScope, "SCOPE is longer than 511 bytes, or not printable ASCII"},
};

const int settingRowCount = int(sizeof settingRows / sizeof settingRows[0]);

const SettingRow *settingRow(const char *key)
{
    for (const SettingRow &row : settingRows)
        if (strcmp(row.key, key) == 0) return &row;
    return nullptr;
}

void defaultSettings(ProfileSettings *s)
{
    memset(s, 0, sizeof *s);
    s->interval = 30;
    s->auth = AUTH_USUAL;
    s->notify = NOTIFY_FULL;
    s->sound = 1;
}

int readSettings(HINI hini, PCSZ app, ProfileSettings *s, char *damage, SettingsLines lines)
{
    if (damage) damage[0] = '\0';
    std::vector<char> value(SETTING_READ_SIZE);
    int clean = 1;
    for (const SettingRow &row : settingRows) {
        ULONG size = SETTING_READ_SIZE;
        if (!PrfQueryProfileData(hini, app, row.key, value.data(), &size)) continue;
        char why[SETTING_DAMAGE_SIZE] = "";
        if (row.read(value.data(), size, s, why)) continue;
        if (lines == SETTINGS_SAY) diag("%s\n", why);
        if (clean && damage) memcpy(damage, why, SETTING_DAMAGE_SIZE);
        clean = 0;
    }
    explicit_bzero(value.data(), value.size());
    return clean;
}

BOOL writeSetting(HINI hini, PCSZ app, const SettingRow *row, const ProfileSettings *s)
{
    std::vector<char> value(SETTING_COMMAND_SIZE);
    LONG size = row->write(s, value.data());
    BOOL ok = size < 0 ? PrfWriteProfileData(hini, app, row->key, nullptr, 0)
                       : PrfWriteProfileData(hini, app, row->key, value.data(), ULONG(size));
    explicit_bzero(value.data(), value.size());
    return ok;
}
