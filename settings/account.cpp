// The account record, its completeness check, and the profile read and
// written through the table of settings (settings/table.h) under the
// program's name.
#include "settings/account.h"

#include "settings/identity.h"
#include "platform/dos.h"
#include "platform/prf.h"
#include "platform/secret.h"
#include "platform/utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

static const LONG defaultInterval = 30;   // seconds

static ProfileSettings initialSettings()
{
    ProfileSettings s;
    defaultSettings(&s);
    return s;
}

static struct {
    std::mutex lock;                      // held while settings is copied in or out, and only then
    AccountSettings settings = {"", "", "", defaultInterval};   // guarded by lock
    AccountExtras extras = {};            // PASSCMD and AUTH as last read; guarded by lock
    std::atomic<ULONG> keyring{SECRET_NOT_FOUND};   // the keyring's answer at the last load
    ProfileSettings profile = initialSettings();   // the profile as last read or saved; the user-interface thread's
    ULONG starts = 0;                     // initAccount calls so far; the user-interface thread's
} account;

// The rows beyond the account (what the setup dialog's More part edits, and
// any row added later) from one record into another, whose account fields
// stay as they are.
static void copyMore(const ProfileSettings *from, ProfileSettings *to)
{
    ProfileSettings *kept = new ProfileSettings(*to);
    *to = *from;
    memcpy(to->host, kept->host, sizeof to->host);
    memcpy(to->user, kept->user, sizeof to->user);
    memcpy(to->password, kept->password, sizeof to->password);
    to->interval = kept->interval;
    to->passPresent = kept->passPresent;
    explicit_bzero(kept, sizeof *kept);
    delete kept;
}

void copyAccountExtras(AccountExtras *out)
{
    std::lock_guard<std::mutex> guard(account.lock);
    *out = account.extras;
}

void storeAccountExtras(const AccountExtras *in)
{
    std::lock_guard<std::mutex> guard(account.lock);
    account.extras = *in;
    account.extras.passCmd[EXTRAS_COMMAND_SIZE - 1] = '\0';
}

void dropAccountCommands(const char *source)
{
    AccountExtras extras;
    copyAccountExtras(&extras);
    if (extras.passCmd[0] || extras.auth != AUTH_USUAL || extras.token[0]) {
        diag("%s not used: %s names another server than the profile's\n",
             extras.token[0] ? "PASSCMD, AUTH and TOKEN" : "PASSCMD and AUTH", source);
        explicit_bzero(&extras, sizeof extras);
        extras.auth = AUTH_USUAL;
        storeAccountExtras(&extras);
    }
    explicit_bzero(&extras, sizeof extras);
}

ULONG accountKeyringState()
{
    return account.keyring;
}

// A password command or a token source gives the secret at each check, and
// an online account (TOKEN=goa) the server too.
static bool hasPassCmd()
{
    std::lock_guard<std::mutex> guard(account.lock);
    return account.extras.passCmd[0] != '\0' || account.extras.token[0] != '\0';
}

static bool hostFromGoa()
{
    std::lock_guard<std::mutex> guard(account.lock);
    return tokenFromGoa(account.extras.token);
}

void copyAccount(AccountSettings *out)
{
    std::lock_guard<std::mutex> guard(account.lock);
    *out = account.settings;
}

void storeAccount(const AccountSettings *in)
{
    AccountSettings clean;
    setAccountText(clean.host, in->host);
    setAccountText(clean.user, in->user);
    setAccountText(clean.password, in->password);
    clean.interval = in->interval;
    {
        std::lock_guard<std::mutex> guard(account.lock);
        account.settings = clean;
    }
    explicit_bzero(&clean, sizeof clean);
}

// A longer text loses whole characters only, never half of one.
void setAccountText(char field[ACCOUNT_TEXT_SIZE], const char *text)
{
    size_t n = size_t(utf8Fit(text, int(strnlen(text, ACCOUNT_TEXT_SIZE)), ACCOUNT_TEXT_SIZE - 1));
    std::memmove(field, text, n);
    std::memset(field + n, 0, ACCOUNT_TEXT_SIZE - n);
}

/* Completeness */

int checkAccount()
{
    AccountSettings a;
    copyAccount(&a);
    // The tests, in this order; the first that fails names the missing item.
    // Only an interval of 0 fails: a negative one passes.
    bool passwordElsewhere = hasPassCmd();
    const char *missing = !a.host[0] && !hostFromGoa()           ? "host"
                          : !a.user[0]                           ? "user"
                          : !a.password[0] && !passwordElsewhere ? "pass"
                          : a.interval == 0                      ? "wait"
                                                                 : nullptr;
    explicit_bzero(&a, sizeof a);
    if (missing) {
        diag("no mail %s\n", missing);
        return 0;
    }
    return 1;
}

/* Load */

// A profile that is there but could not be opened is named with the reason,
// so that "no mail host" after it has a cause; a profile that is not there
// yet is the first start, and says nothing.
static void reportUnreadable()
{
    struct stat st;
    const char *reason;
    if (stat(profilePath, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        reason = strerrordesc_np(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a plain file";
    } else {
        int fd = open(profilePath, O_RDONLY | O_CLOEXEC);
        reason = fd < 0 ? strerrordesc_np(errno) : "cannot open it";
        if (fd >= 0) close(fd);
    }
    diag("Profile %s not read: %s\n", profilePath, reason ? reason : "cannot open it");
}

// The account, PASSCMD and AUTH from the record read; the rest of the
// record stays for start-up and the setup dialog.
static void takeAccount(const ProfileSettings *p, AccountSettings *a, AccountExtras *extras)
{
    if (p->host[0]) setAccountText(a->host, p->host);
    if (p->user[0]) setAccountText(a->user, p->user);
    if (p->passPresent) setAccountText(a->password, p->password);
    a->interval = p->interval;
    memset(extras, 0, sizeof *extras);
    memcpy(extras->passCmd, p->passCmd, sizeof extras->passCmd);
    extras->auth = p->auth;
    memcpy(extras->folders, p->folders, sizeof extras->folders);
    takeTokenSource(p, extras);
}

// The cases, first match wins: a damaged value, kept for the status text
// and the check (no other password stands in for it); PASSCMD; a password
// from PASS; else the keyring's.
void loadAccount(HAB hab)
{
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) {
        reportUnreadable();
        return;
    }
    AccountSettings a;
    copyAccount(&a);
    ProfileSettings *p = &account.profile;
    defaultSettings(p);
    // Absent values leave the account's: PASS is descrambled with the user
    // name the account has already when the profile names none.
    memcpy(p->user, a.user, sizeof p->user);
    p->interval = a.interval;
    char damage[SETTING_DAMAGE_SIZE];
    readSettings(hini, programName, p, damage, SETTINGS_SAY);
    bool onMail = p->onMail[0] != '\0';
    PrfCloseProfile(hini);
    AccountExtras extras;
    takeAccount(p, &a, &extras);
    // The rest of the account stands when its commands are refused.
    if (!refuseUntrustedCommands(profilePath, extras.passCmd[0] != '\0', onMail)) extras.passCmd[0] = '\0';
    setProfileDamage(damage);
    storeAccount(&a);
    storeAccountExtras(&extras);
    account.keyring = SECRET_NOT_FOUND;
    if (!damage[0] && !a.password[0] && !extras.passCmd[0] && !extras.token[0] && a.host[0] && a.user[0])
        fetchKeyringPassword();
    explicit_bzero(&a, sizeof a);
    explicit_bzero(&extras, sizeof extras);
}

ULONG fetchKeyringPassword()
{
    AccountSettings a;
    copyAccount(&a);
    char secret[ACCOUNT_TEXT_SIZE] = {};
    ULONG size = sizeof secret - 1;
    ULONG reason = PrfQuerySecret(programName, a.host, a.user, secret, &size);
    account.keyring = reason;
    if (reason == SECRET_OK) {
        secret[size] = '\0';
        setAccountText(a.password, secret);
        storeAccount(&a);
    }
    explicit_bzero(secret, sizeof secret);
    explicit_bzero(&a, sizeof a);
    return reason;
}

/* Save */

// The password goes to the keyring where one answers; PASS is then removed
// from the profile, so no older copy stays behind. Where none answers (no
// bus, no service, locked or refused), PASS keeps it as before, and a line
// says why, as where into said. With a password command there is no
// password to keep. 1 when the keyring holds it.
static int keepInKeyring(const AccountSettings *a, char *where, size_t size)
{
    if (!a->host[0] || !a->user[0] || !a->password[0]) {
        snprintf(where, size, "no password kept");
        return 0;
    }
    ULONG reason = PrfWriteSecret(programName, a->host, a->user, a->password, ULONG(strlen(a->password)));
    if (reason == SECRET_OK) {
        snprintf(where, size, "the password in the keyring");
        return 1;
    }
    diag("password kept in the profile: no keyring: %s\n", PrfSecretReasonText(reason));
    snprintf(where, size, "the password in the profile: no keyring answered (%s)", PrfSecretReasonText(reason));
    return 0;
}

/* A client's secret */

// The keyring item of a client's secret: the issuer as the server, the
// client id as the user, so that it never meets a password's item.
static std::string clientSecretUser(const char *client)
{
    return std::string("client ") + client;
}

int storeClientSecret(const char *issuer, const char *client, const char *secret)
{
    ULONG reason = PrfWriteSecret(programName, issuer, clientSecretUser(client).c_str(), secret, ULONG(strlen(secret)));
    if (reason == SECRET_OK) return 1;
    diag("client secret kept for this run only: no keyring: %s\n", PrfSecretReasonText(reason));
    return 0;
}

ULONG fetchClientSecret(const char *issuer, const char *client, char *secret, size_t size)
{
    ULONG length = ULONG(size - 1);
    ULONG reason = PrfQuerySecret(programName, issuer, clientSecretUser(client).c_str(), secret, &length);
    secret[reason == SECRET_OK ? length : 0] = '\0';
    return reason;
}

// Why the profile could not be opened for Save: its folder's or its own
// state, in the system's words.
static const char *whyNotOpened()
{
    std::string folder = profilePath;
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return strerrordesc_np(errno);
    if (!S_ISDIR(st.st_mode)) return strerrordesc_np(ENOTDIR);
    if (stat(profilePath, &st) == 0 && !S_ISREG(st.st_mode)) return "not a plain file";
    if (access(profilePath, R_OK) != 0 && errno != ENOENT) return strerrordesc_np(errno);
    return "cannot open it";
}

// HOST, USER, PASS and TIME: the rows of the account itself.
static bool isAccountRow(const SettingRow *row)
{
    static const char *const keys[] = {"HOST", "USER", "PASS", "TIME"};
    for (const char *key : keys)
        if (strcmp(row->key, key) == 0) return true;
    return false;
}

// What is still damaged in the profile as saved: a row Save did not write
// may be.
static void recheckDamage(HAB hab)
{
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) return;
    ProfileSettings *s = new ProfileSettings;
    defaultSettings(s);
    char damage[SETTING_DAMAGE_SIZE];
    readSettings(hini, programName, s, damage, SETTINGS_QUIET);
    PrfCloseProfile(hini);
    setProfileDamage(damage);
    explicit_bzero(s, sizeof *s);
    delete s;
}

// Every row of the table: HOST, USER and TIME from the account, always 128,
// 128 and 4 bytes whatever the texts' lengths; PASS 128 bytes where the
// keyring took no password (128 zero bytes without a user name), removed
// where it did; the other rows from more, each left out at its default, and
// without more (null) as the file has them.
// The profile takes the values at once when it is closed, so a failure
// leaves it as it was.
int saveSettings(HAB hab, const ProfileSettings *more, char *said, size_t size)
{
    char ignored[SAVE_OUTCOME_SIZE];
    if (!said) said = ignored, size = sizeof ignored;
    ProfileSettings *p = new ProfileSettings(more ? *more : account.profile);
    AccountSettings a;
    copyAccount(&a);
    memcpy(p->host, a.host, sizeof p->host);
    memcpy(p->user, a.user, sizeof p->user);
    memcpy(p->password, a.password, sizeof p->password);
    p->interval = a.interval;

    int result = 0;
    HINI hini = makeProfileFolder() ? PrfOpenProfile(hab, profilePath) : NULLHANDLE;
    if (!hini) {
        snprintf(said, size, "Not saved: %s", whyNotOpened());
        diag("Profile %s not saved: cannot open it\n", profilePath);
    } else {
        char where[SAVE_OUTCOME_SIZE];
        bool inKeyring = keepInKeyring(&a, where, sizeof where);
        if (!a.password[0] && p->passCmd[0]) snprintf(where, sizeof where, "the password from the command");
        if (!a.password[0] && p->token[0]) snprintf(where, sizeof where, "the token from %s", tokenFromGoa(p->token) ? "the online account" : "the sign-in");
        // A client's secret never stays in the profile: the keyring keeps it,
        // or this run alone where none answers.
        if (more && p->clientSecret[0] && p->token[0] && !tokenFromGoa(p->token))
            storeClientSecret(p->token, p->client, p->clientSecret);
        BOOL ok = TRUE;
        for (int i = 0; i < settingRowCount; i++) {
            const SettingRow *row = &settingRows[i];
            if (!more && !isAccountRow(row)) continue;
            if (inKeyring && strcmp(row->key, "PASS") == 0)
                ok = PrfWriteProfileData(hini, programName, "PASS", nullptr, 0) && ok;
            else
                ok = writeSetting(hini, programName, row, p) && ok;
        }
        errno = 0;
        ok = PrfCloseProfile(hini) && ok;
        if (ok) {
            snprintf(said, size, "Saved, %s", where);
            if (more) copyMore(more, &account.profile);
            recheckDamage(hab);
            result = 1;
        } else {
            snprintf(said, size, "Not saved: %s", errno ? strerrordesc_np(errno) : "cannot write it");
            diag("Profile %s not saved: cannot write it\n", profilePath);
        }
    }
    explicit_bzero(p, sizeof *p);
    delete p;
    explicit_bzero(&a, sizeof a);
    return result;
}

int saveAccount(HAB hab)
{
    return saveSettings(hab, nullptr, nullptr, 0);
}

void copyProfileSettings(ProfileSettings *out)
{
    *out = account.profile;
}

/* Start-up */

ULONG accountStarts()
{
    return account.starts;
}

void initAccount(HAB hab)
{
    account.starts++;
    AccountSettings defaults = {"", "", "", defaultInterval};
    storeAccount(&defaults);
    defaultSettings(&account.profile);
    diag("Profile %s\n", profilePath);
    diag("Program %s\n", programName);
    loadAccount(hab);
}
