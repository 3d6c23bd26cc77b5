// Where the password lives, against a real GNOME Keyring on a private bus:
// Save puts it into the keyring and leaves no PASS behind, the next start
// finds it there, a stored PASS still wins, and without a keyring Save keeps
// PASS and says why. A keyring still locked at start is asked again while
// the message loop runs, and the setup dialog does not open when it
// unlocks in time.
#include "app/keyringwait.h"
#include "app/startup.h"
#include "platform/prf.h"
#include "platform/secret.h"
#include "platform/testing/faults.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "tests/platform/keyring.h"
#include "tests/support/capture.h"
#include "tests/support/pm.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

const char *const HOST = "imaps://mail.example.org";

class KeyringStart : public PmFixture<KeyringTest> {
protected:
    void SetUp() override
    {
        PmFixture<KeyringTest>::SetUp();
        if (HasFatalFailure()) return;
        snprintf(profilePath, sizeof profilePath, "%s/pollnap.ini", dir.c_str());
        snprintf(programName, sizeof programName, "pollnap");
        AccountSettings empty = {"", "", "", 30};
        storeAccount(&empty);
        PlatformSetDialogHook(cancel, &dialogs);
    }
    void TearDown() override
    {
        PlatformSetDialogHook(nullptr, nullptr);
        endProcess(unlocker);
        PmFixture<KeyringTest>::TearDown();
    }
    static void cancel(HWND hwndDlg, void *count)
    {
        ++*static_cast<int *>(count);
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPVOID);
    }

    // The profile as a hand or an older Save left it: PASS only when given.
    void writeProfile(const char *password)
    {
        HINI hini = PrfOpenProfile(hab, profilePath);
        ASSERT_NE(hini, 0u);
        char host[ACCOUNT_TEXT_SIZE] = {}, user[ACCOUNT_TEXT_SIZE] = {}, pass[ACCOUNT_TEXT_SIZE];
        snprintf(host, sizeof host, "%s", HOST);
        snprintf(user, sizeof user, "alice");
        unsigned char time[4] = {120, 0, 0, 0};
        PrfWriteProfileData(hini, programName, "HOST", host, sizeof host);
        PrfWriteProfileData(hini, programName, "USER", user, sizeof user);
        if (password) {
            scramblePass(password, "alice", pass);
            PrfWriteProfileData(hini, programName, "PASS", pass, sizeof pass);
        }
        PrfWriteProfileData(hini, programName, "TIME", time, sizeof time);
        ASSERT_TRUE(PrfCloseProfile(hini));
    }
    // PASS as the profile holds it now, unscrambled; "<none>" when absent.
    std::string storedPass()
    {
        HINI hini = PrfOpenProfile(hab, profilePath);
        char value[ACCOUNT_TEXT_SIZE] = {}, password[ACCOUNT_TEXT_SIZE];
        ULONG size = sizeof value;
        BOOL found = PrfQueryProfileData(hini, programName, "PASS", value, &size);
        PrfCloseProfile(hini);
        if (!found) return "<none>";
        return unscramblePass(value, "alice", password) ? password : "<damaged>";
    }
    std::string keyringPass()
    {
        char buffer[256];
        ULONG size = sizeof buffer;
        ULONG reason = PrfQuerySecret(programName, HOST, "alice", buffer, &size);
        return reason == SECRET_OK ? std::string(buffer, size) : "!" + std::string(PrfSecretReasonText(reason));
    }
    void keep(const char *password)
    {
        ASSERT_EQ(PrfWriteSecret(programName, HOST, "alice", password, ULONG(strlen(password))), ULONG(SECRET_OK));
    }
    static std::string accountPassword()
    {
        AccountSettings a;
        copyAccount(&a);
        return a.password;
    }
    // The start as the program makes it, up to where the window is needed.
    int start()
    {
        char name[] = "pollnap";
        char *argv[] = {name, nullptr};
        return setUpAccount(hab, 1, argv);
    }
    // The login keyring unlocked with its password, as a desktop does at
    // login; the helper's lines do not mix with the program's.
    void unlockLater(int ms)
    {
        usleep(ms * 1000);
        int quiet = open("/dev/null", O_WRONLY);
        unlocker = startProcess({POLLNAP_BINARY_DIR "/tests/app/unlock-keyring", "test password"}, nullptr, quiet);
        close(quiet);
        int status;
        waitpid(unlocker, &status, 0);
        unlocker = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    void saveAndSee(const char *password, Lines *lines)
    {
        AccountSettings a = {};
        snprintf(a.host, sizeof a.host, "%s", HOST);
        snprintf(a.user, sizeof a.user, "alice");
        snprintf(a.password, sizeof a.password, "%s", password);
        a.interval = 120;
        storeAccount(&a);
        StdoutCapture out;
        EXPECT_EQ(saveAccount(hab), 1);
        *lines = out.lines();
    }
    int dialogs = 0;     // setup dialogs shown
    pid_t unlocker = -1; // the helper that unlocks the keyring, while it runs
};

// Where Save keeps the password, by what answers on the bus.
struct SaveCase {
    const char *name;
    bool bus, keyring, locked;
    std::string profile;       // PASS afterwards
    std::string keyring_;      // the keyring's item afterwards
    Lines lines;
};

void PrintTo(const SaveCase &c, std::ostream *os) { *os << c.name; }

class KeyringSave : public KeyringStart, public testing::WithParamInterface<SaveCase> {};

TEST_P(KeyringSave, PutsThePasswordWhereItSays)
{
    const SaveCase &c = GetParam();
    if (c.bus) startBus();
    if (c.keyring) startKeyring(true);
    if (c.locked) lockKeyring();
    writeProfile("older");
    Lines lines;
    saveAndSee("n3w", &lines);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(storedPass(), c.profile);
    if (c.keyring && !c.locked) {
        EXPECT_EQ(keyringPass(), c.keyring_);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyringSave, testing::Values(
    SaveCase{"keyring", true, true, false, "<none>", "n3w", {}},
    SaveCase{"noBus", false, false, false, "n3w", "", {"password kept in the profile: no keyring: no session bus"}},
    SaveCase{"busWithoutKeyring", true, false, false, "n3w", "",
             {"password kept in the profile: no keyring: no keyring service on the session bus"}},
    SaveCase{"lockedKeyring", true, true, true, "n3w", "",
             {"password kept in the profile: no keyring: the keyring is locked"}}),
    [](const testing::TestParamInfo<SaveCase> &p) { return std::string(p.param.name); });

// Save, then a new start: the password comes back from the keyring alone.
TEST_F(KeyringStart, NextStartTakesThePasswordFromTheKeyring)
{
    startBus();
    startKeyring(true);
    Lines lines;
    saveAndSee("n3w", &lines);
    AccountSettings empty = {"", "", "", 30};
    storeAccount(&empty);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(accountPassword(), "n3w");
    EXPECT_EQ(accountKeyringState(), ULONG(SECRET_OK));
    EXPECT_EQ(dialogs, 0);
}

// A stored profile keeps working as it did: its PASS wins.
TEST_F(KeyringStart, PassInTheProfileWins)
{
    startBus();
    startKeyring(true);
    keep("fromkeyring");
    writeProfile("fromprofile");
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(accountPassword(), "fromprofile");
    EXPECT_EQ(dialogs, 0);
}

// -h another server: the keyring keeps its items by server and user, so
// only that server's own item is taken; the profile's server's never goes
// there, and without an item of its own the dialog asks.
TEST_F(KeyringStart, OtherServerTakesOnlyItsOwnItem)
{
    startBus();
    startKeyring(true);
    keep("fromkeyring");
    const char other[] = "pop3://other.example.org";
    ASSERT_EQ(PrfWriteSecret(programName, other, "alice", "othersown", 9), ULONG(SECRET_OK));
    writeProfile(nullptr);
    struct {
        const char *host;
        int result;
        const char *password;
        int dialogs;
    } cases[] = {
        {other, 1, "othersown", 0},
        {"pop3://third.example.org", 0, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        dialogs = 0;
        char name[] = "pollnap", h[] = "-h";
        std::string host = c.host;
        char *argv[] = {name, h, host.data(), nullptr};
        EXPECT_EQ(setUpAccount(hab, 3, argv), c.result);
        EXPECT_EQ(accountPassword(), c.password);
        EXPECT_EQ(dialogs, c.dialogs);
    }
}

// No PASS and no keyring: the dialog asks, as before.
TEST_F(KeyringStart, NoPasswordAnywhereOpensTheDialog)
{
    writeProfile(nullptr);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(dialogs, 1);
}

// Locked at start: no dialog yet; the loop runs while the keyring is asked
// again, and when the desktop unlocks it the password is there.
TEST_F(KeyringStart, LockedAtStartThenUnlockedOpensNoDialog)
{
    startBus();
    startKeyring(true);
    keep("fromkeyring");
    lockKeyring();
    writeProfile(nullptr);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(accountKeyringState(), ULONG(SECRET_LOCKED));
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "hamster", 0, 0, 0, 80, 64, NULLHANDLE, HWND_TOP, 1,
                                nullptr, nullptr);
    std::thread desktop([this] { unlockLater(300); });
    StdoutCapture out;
    int waited = awaitKeyring(hab, hwnd);
    desktop.join();
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(out.lines(), (Lines{"keyring locked: asking again for 120 s", "keyring unlocked"}));
    EXPECT_EQ(accountPassword(), "fromkeyring");
    EXPECT_EQ(checkAccount(), 1);
    EXPECT_EQ(dialogs, 0);
    WinDestroyWindow(hwnd);
}

// Exit while the keyring is still locked ends the wait: the loop takes
// WM_QUIT and says so, rather than holding the program for two minutes.
TEST_F(KeyringStart, ExitDuringTheWaitEndsIt)
{
    startBus();
    startKeyring(true);
    keep("fromkeyring");
    lockKeyring();
    writeProfile(nullptr);
    EXPECT_EQ(start(), 1);
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "hamster", 0, 0, 0, 80, 64, NULLHANDLE, HWND_TOP, 1,
                                nullptr, nullptr);
    std::thread user([hwnd] {
        usleep(300 * 1000);
        WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
    });
    EXPECT_EQ(awaitKeyring(hab, hwnd), -1);
    user.join();
    EXPECT_EQ(accountPassword(), "");
    EXPECT_EQ(dialogs, 0);
    WinDestroyWindow(hwnd);
}

}  // namespace
