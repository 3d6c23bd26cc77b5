// The account record, its completeness check, and its four values in the
// profile: HOST, USER and PASS of 128 bytes each, TIME of 4 bytes, all under
// the program's name.
#include "settings/account.h"

#include "settings/identity.h"
#include "platform/dos.h"
#include "platform/prf.h"
#include "platform/secret.h"
#include "platform/utf8.h"
#include "settings/options.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

static const LONG defaultInterval = 30;   // seconds
static const ULONG timeSize = 4;          // TIME: a signed 32-bit integer, least significant byte first

static struct {
    std::mutex lock;                      // held while settings is copied in or out, and only then
    AccountSettings settings = {"", "", "", defaultInterval};   // guarded by lock
    AccountExtras extras = {};            // PASSCMD and AUTH as last read; guarded by lock
    std::atomic<ULONG> keyring{SECRET_NOT_FOUND};   // the keyring's answer at the last load
} account;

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
    if (extras.passCmd[0] || extras.auth != AUTH_USUAL) {
        diag("PASSCMD and AUTH not used: %s names another server than the profile's\n", source);
        explicit_bzero(extras.passCmd, sizeof extras.passCmd);
        extras.auth = AUTH_USUAL;
        storeAccountExtras(&extras);
    }
    explicit_bzero(&extras, sizeof extras);
}

ULONG accountKeyringState()
{
    return account.keyring;
}

static bool hasPassCmd()
{
    std::lock_guard<std::mutex> guard(account.lock);
    return account.extras.passCmd[0] != '\0';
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
    const char *missing = !a.host[0]                             ? "host"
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

/* The password in the profile */

void scramblePass(const char *password, const char *user, char stored[ACCOUNT_TEXT_SIZE])
{
    std::memset(stored, 0, ACCOUNT_TEXT_SIZE);
    size_t n = std::strlen(user);
    if (n == 0) return;
    for (size_t i = 0; i < ACCOUNT_TEXT_SIZE; i++) {
        stored[i] = char(password[i] ^ user[i % n]);
        if (password[i] == '\0') break;
    }
}

// A stored zero byte is no end mark (it is a password byte equal to its key
// byte); only a zero result, the terminator, ends the password.
int unscramblePass(const char stored[ACCOUNT_TEXT_SIZE], const char *user, char password[ACCOUNT_TEXT_SIZE])
{
    size_t n = std::strlen(user);
    for (size_t i = 0; n && i < ACCOUNT_TEXT_SIZE; i++) {
        password[i] = char(stored[i] ^ user[i % n]);
        if (password[i] == '\0') {
            std::memset(password + i, 0, ACCOUNT_TEXT_SIZE - i);
            return 1;
        }
    }
    std::memset(password, 0, ACCOUNT_TEXT_SIZE);
    return 0;
}

/* Load */

// HOST and USER: the text up to the value's first zero byte, cut to 127
// bytes. A value that is absent, empty or larger than 128 bytes leaves the
// field as it was.
static void loadText(HINI hini, PCSZ key, char field[ACCOUNT_TEXT_SIZE])
{
    char value[ACCOUNT_TEXT_SIZE] = {};
    ULONG size = sizeof value;
    if (PrfQueryProfileData(hini, programName, key, value, &size) && size > 0) setAccountText(field, value);
}

// PASS, read only with a user name to descramble it. A value that does not
// descramble to a terminated password (damaged, or too large) is passed over.
static void loadPassword(HINI hini, AccountSettings *a)
{
    char value[ACCOUNT_TEXT_SIZE] = {};
    ULONG size = sizeof value;
    char password[ACCOUNT_TEXT_SIZE];
    if (PrfQueryProfileData(hini, programName, "PASS", value, &size) && size > 0 && a->user[0] &&
        unscramblePass(value, a->user, password))
        setAccountText(a->password, password);
    explicit_bzero(value, sizeof value);
    explicit_bzero(password, sizeof password);
}

// TIME of exactly 4 bytes; a value of any other size is passed over.
static void loadInterval(HINI hini, LONG *interval)
{
    unsigned char value[timeSize];
    ULONG size = sizeof value;
    if (PrfQueryProfileData(hini, programName, "TIME", value, &size) && size == timeSize)
        *interval = LONG(ULONG(value[0]) | ULONG(value[1]) << 8 | ULONG(value[2]) << 16 | ULONG(value[3]) << 24);
}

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

void loadAccount(HAB hab)
{
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) {
        reportUnreadable();
        return;
    }
    AccountSettings a;
    copyAccount(&a);
    loadText(hini, "HOST", a.host);
    loadText(hini, "USER", a.user);
    loadPassword(hini, &a);
    loadInterval(hini, &a.interval);
    AccountExtras extras;
    readExtras(hini, programName, &extras);
    bool onMail = namesCommand(hini, programName, "ONMAIL");
    PrfCloseProfile(hini);
    // The rest of the account stands when its commands are refused.
    if (!refuseUntrustedCommands(profilePath, extras.passCmd[0] != '\0', onMail)) extras.passCmd[0] = '\0';
    storeAccount(&a);
    storeAccountExtras(&extras);
    // A password from PASS wins over the keyring; PASSCMD over both.
    account.keyring = SECRET_NOT_FOUND;
    if (!a.password[0] && !extras.passCmd[0] && a.host[0] && a.user[0]) fetchKeyringPassword();
    explicit_bzero(&a, sizeof a);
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
// says why. 1 when the keyring holds it.
static int keepInKeyring(const AccountSettings *a)
{
    if (!a->host[0] || !a->user[0] || !a->password[0]) return 0;
    ULONG reason = PrfWriteSecret(programName, a->host, a->user, a->password, ULONG(strlen(a->password)));
    if (reason == SECRET_OK) return 1;
    diag("password kept in the profile: no keyring: %s\n", PrfSecretReasonText(reason));
    return 0;
}

// HOST, USER and TIME always 128, 128 and 4 bytes, whatever the texts'
// lengths; PASS 128 bytes where the keyring took no password, 128 zero
// bytes without a user name. The profile takes the values at once when it
// is closed, so a failure leaves it as it was.
int saveAccount(HAB hab)
{
    AccountSettings a;
    copyAccount(&a);
    char pass[ACCOUNT_TEXT_SIZE] = {};
    if (a.user[0]) scramblePass(a.password, a.user, pass);
    ULONG t = ULONG(a.interval);
    unsigned char time[timeSize] = {BYTE(t), BYTE(t >> 8), BYTE(t >> 16), BYTE(t >> 24)};

    HINI hini = makeProfileFolder() ? PrfOpenProfile(hab, profilePath) : NULLHANDLE;
    if (!hini) {
        explicit_bzero(pass, sizeof pass);
        explicit_bzero(&a, sizeof a);
        diag("Profile %s not saved: cannot open it\n", profilePath);
        return 0;
    }
    bool inKeyring = keepInKeyring(&a);
    BOOL ok = PrfWriteProfileData(hini, programName, "HOST", a.host, ACCOUNT_TEXT_SIZE);
    ok = PrfWriteProfileData(hini, programName, "USER", a.user, ACCOUNT_TEXT_SIZE) && ok;
    if (inKeyring) ok = PrfWriteProfileData(hini, programName, "PASS", nullptr, 0) && ok;
    else ok = PrfWriteProfileData(hini, programName, "PASS", pass, ACCOUNT_TEXT_SIZE) && ok;
    ok = PrfWriteProfileData(hini, programName, "TIME", time, timeSize) && ok;
    ok = PrfCloseProfile(hini) && ok;
    explicit_bzero(pass, sizeof pass);
    explicit_bzero(&a, sizeof a);
    if (!ok) {
        diag("Profile %s not saved: cannot write it\n", profilePath);
        return 0;
    }
    return 1;
}

/* Start-up */

void initAccount(HAB hab, int argc, char **argv)
{
    AccountSettings defaults = {"", "", "", defaultInterval};
    storeAccount(&defaults);
    diag("Profile %s\n", profilePath);
    diag("Program %s\n", programName);
    loadAccount(hab);
    applyAccountOptions(argc, argv);
}
