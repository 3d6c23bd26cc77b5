// The setup dialog's More part and Save's outcome, on the real dialogs of
// the platform on a real X server: each setting chosen in More... and typed
// key by key, found in the profile in its own form after Save and in the
// account after OK; and what Save says inside the dialog, with a keyring,
// without one, in a folder it may not write and on a full disk.
#include "tests/platform/keyring.h"

#include "app/startup.h"
#include "platform/prf.h"
#include "platform/testing/faults.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "tests/support/capture.h"
#include "tests/support/overrides.h"
#include "tests/support/pm.h"
#include "window/more.h"
#include "window/setup.h"
#include "window/status.h"
#include "mailwatch/biff.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scripts the setup dialog and the More dialog it opens from inside, then checks the screen, the
// profile file and the account held in memory. A test puts two step functions into the fixture's
// Driver and calls run; the dialog hook then picks the function that fits the dialog just shown.
// The More dialog opens while the setup steps are still inside their press of More..., so its
// steps finish before the setup steps go on. What the dialogs show has to be copied out before the
// step that closes them. A new profile path counts for the account only after profilePath is set
// and initAccount has run again, in that order.
typedef std::function<void(HWND)> Steps;

// What each showing of either dialog does, and what the setup dialog said.
struct Driver {
    // A script that never closed its dialog would leave runSetupDialog waiting, so the test would
    // hang rather than fail.
    Steps setup;          // the setup dialog's steps; the last one closes it
    Steps more;           // the More dialog's
    std::string status;   // the setup dialog's status text when it closed
    // Starts as true, so a test that expects a disabled field cannot pass unless the steps really
    // looked at it.
    bool passEnabled = true;   // the password field, after the More dialog
    int moreShown = 0;
};

// The hook and the saveWithMore steps reach the running test through this pointer. It holds the
// address of the fixture's own d from SetUp to TearDown, so assigning a new Driver to d in
// mid-test leaves it valid.
Driver *driver;

// Empties the field first, since it may open with text from the profile, then sends one key press
// per byte. The loop variable is unsigned so that a byte above 0x7F is not passed on as a negative
// number.
void typeKeys(HWND hwndDlg, ULONG id, const std::string &text)
{
    HWND field = WinWindowFromID(hwndDlg, id);
    WinSetWindowText(field, "");
    for (unsigned char c : text) PlatformPressKey(field, c);
}

// The message is sent, not posted, so the button's work is done when this returns. For More...
// that includes the whole life of the More dialog, which lets callers look at the result on their
// next line.
void press(HWND hwndDlg, ULONG id) { WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(id), MPVOID); }

// Sets the check mark by message, without a mouse click or a key press.
void choose(HWND hwndDlg, ULONG id) { WinSendMsg(WinWindowFromID(hwndDlg, id), BM_SETCHECK, MPFROMLONG(1), MPVOID); }

// The buffer is zeroed so that a query that writes nothing yields an empty string. Text longer
// than 511 bytes is cut.
std::string text(HWND hwndDlg, ULONG id)
{
    char buf[512] = {};
    WinQueryDlgItemText(hwndDlg, id, sizeof buf, buf);
    return buf;
}

// Tells the two dialogs apart by the host field, which only the setup dialog has. Both step
// functions must be set for the dialogs a test opens, as calling an empty std::function throws.
void hook(HWND hwndDlg, void *)
{
    if (WinWindowFromID(hwndDlg, IDC_HOST)) {
        driver->setup(hwndDlg);
        return;
    }
    driver->moreShown++;
    driver->more(hwndDlg);
}

// The setup dialog with the account typed in, More... pressed, then Save,
// the status and the password field kept, then OK.
Steps saveWithMore()
{
    // The order matters: the password field is looked at after More has closed, because the choice
    // made there enables or disables it, and the status is read between Save and OK, because OK
    // takes the dialog away. The interval is set by message instead of being typed.
    return [](HWND d) {
        typeKeys(d, IDC_HOST, "mail");
        typeKeys(d, IDC_USER, "alice");
        typeKeys(d, IDC_PASS, "pw");
        WinSendMsg(WinWindowFromID(d, IDC_TIME), SPBM_SETCURRENTVALUE, MPFROMLONG(120), MPVOID);
        press(d, IDC_SETUP_MORE);
        driver->passEnabled = WinIsWindowEnabled(WinWindowFromID(d, IDC_PASS));
        press(d, IDC_SAVE);
        driver->status = text(d, IDC_STATUS);
        press(d, DID_OK);
    };
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with an
// expected profile fails instead of stopping the test.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The keyring's fixture, on the test's X server, which it would leave.
class KeyringOnDisplay : public KeyringTest {
protected:
    // The value is copied into a string before the base SetUp runs, because the pointer from
    // getenv may not survive a change to the environment. If DISPLAY was unset or empty, whatever
    // the base SetUp leaves stays.
    void SetUp() override
    {
        const char *display = getenv("DISPLAY");
        std::string kept = display ? display : "";
        KeyringTest::SetUp();
        if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
    }
};

class SetupMore : public PmFixture<KeyringOnDisplay> {
protected:
    // The base SetUp comes first, as it provides dir and hab. After a fatal failure there, nothing
    // more is set up and the hook stays uninstalled.
    void SetUp() override
    {
        PmFixture<KeyringOnDisplay>::SetUp();
        if (HasFatalFailure()) return;
        path = dir + "/pollnap.ini";
        snprintf(profilePath, sizeof profilePath, "%s", path.c_str());
        snprintf(programName, sizeof programName, "pollnap");
        initAccount(hab);
        driver = &d;
        PlatformSetDialogHook(hook, nullptr);
    }
    // The hook goes before the pointer it follows is cleared, and both go before the base class
    // takes down the window system. This also runs when SetUp returned early, where the two resets
    // change nothing.
    void TearDown() override
    {
        PlatformSetDialogHook(nullptr, nullptr);
        driver = nullptr;
        PmFixture<KeyringOnDisplay>::TearDown();
    }
    // Holds back what the dialogs print while they run. The tests expect 1 when the setup dialog
    // ends with OK and 0 when it ends with Cancel.
    int run()
    {
        StdoutCapture out;
        return runSetupDialog(NULLHANDLE);
    }
    Driver d;
    std::string path;
};

// The account as Save writes it: mail / alice / "pw" / 120 seconds.
const std::string account = "HOST=128:mail\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n";
// The expected status for a typed password in tests that do not call startBus.
const std::string noKeyring = "Saved, the password in the profile: no keyring answered (no session bus)";

// One row: the steps in the More dialog, then what the file, the account and the setup dialog must
// show for them.
struct MoreCase {
    const char *what;
    Steps more;
    std::string profile;   // the whole file after Save
    std::string passCmd;   // the account's after OK
    int auth;
    bool passEnabled;
    std::string status;
};

// A line is KEY=size:value, with the keys in alphabetical order and special characters as percent
// escapes. The size counts the value before escaping: pass show 'mail/alice' has 22 characters,
// hence PASSCMD=22, though its escaped form is longer. Text fields of the account have a fixed
// size of 128, and TIME's x is the character with code 120, the interval typed in. PASS=128:a
// stands in the rows where a command or a token replaces the password. Settings left as they were
// get no line.
const MoreCase moreCases[] = {
    {"nothing chosen: the profile of the four",
     [](HWND d) { press(d, DID_OK); },
     "[pollnap]\n" + account, "", AUTH_USUAL, true, noKeyring},
    {"a password command, typed",
     [](HWND d) {
         choose(d, IDC_BY_COMMAND);
         typeKeys(d, IDC_PASSCMD, "pass show 'mail/alice'");
         press(d, DID_OK);
     },
     "[pollnap]\nHOST=128:mail\nPASS=128:a\nPASSCMD=22:pass%20show%20%27mail%2Falice%27\nTIME=4:x\nUSER=128:alice\n",
     "pass show 'mail/alice'", AUTH_USUAL, false, "Saved, the password from the command"},
    {"OAuth 2.0 with XOAUTH2",
     [](HWND d) {
         choose(d, IDC_BY_XOAUTH2);
         typeKeys(d, IDC_PASSCMD, "oauth2-token");
         press(d, DID_OK);
     },
     "[pollnap]\nAUTH=7:XOAUTH2\nHOST=128:mail\nPASS=128:a\nPASSCMD=12:oauth2-token\nTIME=4:x\nUSER=128:alice\n",
     "oauth2-token", AUTH_XOAUTH2, false, "Saved, the password from the command"},
    {"OAuth 2.0 with OAUTHBEARER",
     [](HWND d) {
         choose(d, IDC_BY_OAUTHBEARER);
         typeKeys(d, IDC_PASSCMD, "tok");
         press(d, DID_OK);
     },
     "[pollnap]\nAUTH=11:OAUTHBEARER\nHOST=128:mail\nPASS=128:a\nPASSCMD=3:tok\nTIME=4:x\nUSER=128:alice\n", "tok",
     AUTH_OAUTHBEARER, false, "Saved, the password from the command"},
    {"the password again: the command typed is not kept",
     [](HWND d) {
         choose(d, IDC_BY_PASSWORD);
         typeKeys(d, IDC_PASSCMD, "tok");
         press(d, DID_OK);
     },
     "[pollnap]\n" + account, "", AUTH_USUAL, true, noKeyring},
    {"no notices",
     [](HWND d) {
         choose(d, IDC_NOTIFY_OFF);
         press(d, DID_OK);
     },
     "[pollnap]\nHOST=128:mail\nNOTIFY=1:0\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n", "", AUTH_USUAL, true,
     noKeyring},
    {"the count only",
     [](HWND d) {
         choose(d, IDC_NOTIFY_COUNT);
         press(d, DID_OK);
     },
     "[pollnap]\nHOST=128:mail\nNOTIFY=1:1\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n", "", AUTH_USUAL, true,
     noKeyring},
    {"in the tray",
     [](HWND d) {
         // TRAY sorts between TIME and USER, so the expected text is cut after 40 characters: 14
         // for the HOST line, 17 for PASS and 9 for TIME, line ends included. A change to the
         // account text moves that cut.
         choose(d, IDC_IN_TRAY);
         press(d, DID_OK);
     },
     "[pollnap]\n" + account.substr(0, 40) + "TRAY=1:1\n" + account.substr(40), "", AUTH_USUAL, true, noKeyring},
    {"a command on new mail, typed",
     [](HWND d) {
         typeKeys(d, IDC_ONMAIL, "paplay \"$HOME/ding.oga\"");
         press(d, DID_OK);
     },
     "[pollnap]\nHOST=128:mail\nONMAIL=23:paplay%20%22%24HOME%2Fding.oga%22\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n",
     "", AUTH_USUAL, true, noKeyring},
    {"IMAP folders, typed",
     [](HWND d) {
         typeKeys(d, IDC_FOLDERS, "INBOX,Lists");
         press(d, DID_OK);
     },
     "[pollnap]\nFOLDERS=11:INBOX%2CLists\nHOST=128:mail\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n", "",
     AUTH_USUAL, true, noKeyring},
    {"GNOME Online Accounts",
     [](HWND d) {
         choose(d, IDC_BY_GOA);
         press(d, DID_OK);
     },
     "[pollnap]\nHOST=128:mail\nPASS=128:a\nTIME=4:x\nTOKEN=3:goa\nUSER=128:alice\n", "", AUTH_USUAL, false,
     "Saved, the token from the online account"},
    {"the provider's sign-in, its client typed",
     [](HWND d) {
         // The secret field is left empty, and the expected profile accordingly has no SECRET
         // line.
         choose(d, IDC_BY_ISSUER);
         typeKeys(d, IDC_ISSUER, "https://accounts.example");
         typeKeys(d, IDC_CLIENT, "app-7");
         press(d, DID_OK);
     },
     "[pollnap]\nCLIENT=5:app-7\nHOST=128:mail\nPASS=128:a\nTIME=4:x\nTOKEN=24:https:%2F%2Faccounts.example\n"
     "USER=128:alice\n",
     "", AUTH_USUAL, false, "Saved, the token from the sign-in"},
    {"Cancel keeps nothing of it",
     [](HWND d) {
         // Only the More dialog is cancelled. The setup dialog goes on to Save and OK, so the file
         // must equal that of the row where nothing was chosen.
         choose(d, IDC_NOTIFY_OFF);
         choose(d, IDC_BY_COMMAND);
         typeKeys(d, IDC_PASSCMD, "tok");
         press(d, DID_CANCEL);
     },
     "[pollnap]\n" + account, "", AUTH_USUAL, true, noKeyring},
};

}  // namespace

TEST_F(SetupMore, EachSettingReachesTheProfileInItsForm)
{
    int n = 0;
    for (const MoreCase &c : moreCases) {
        SCOPED_TRACE(c.what);
        // A file of its own per row keeps the keys of one row out of the next. initAccount then
        // starts from a profile that does not exist yet.
        path = dir + "/row" + std::to_string(n++) + ".ini";
        snprintf(profilePath, sizeof profilePath, "%s", path.c_str());
        initAccount(hab);
        // Assigning a whole new Driver also puts the status, the password flag and the count of
        // showings back to their defaults.
        d = Driver{saveWithMore(), c.more};
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(d.moreShown, 1);
        EXPECT_EQ(readFile(path), c.profile);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.passEnabled, c.passEnabled);
        // Reads the account as OK left it, which has to happen before the next initAccount loads
        // it again from the file.
        AccountExtras extras;
        copyAccountExtras(&extras);
        EXPECT_EQ(std::string(extras.passCmd), c.passCmd);
        EXPECT_EQ(extras.auth, c.auth);
        // And the next start reads them as they were chosen.
        initAccount(hab);
        // Only the command and the login method are compared after the reload; the other settings
        // are covered by the comparison of the file's text.
        ProfileSettings *again = new ProfileSettings;
        copyProfileSettings(again);
        EXPECT_EQ(std::string(again->passCmd), c.passCmd);
        EXPECT_EQ(again->auth, c.auth);
        delete again;
    }
}

// The More dialog opens with what the profile holds.
TEST_F(SetupMore, OpensWithTheProfile)
{
    // The added keys are out of alphabetical order and the AUTH value is in lower case, and both
    // must still be understood.
    std::ofstream(path) << "[pollnap]\n" << account
                        << "PASSCMD=3:tok\nAUTH=11:oauthbearer\nNOTIFY=1:1\nTRAY=1:1\nONMAIL=4:ding\nFOLDERS=1:*\n";
    initAccount(hab);
    struct {
        bool bearer, count, tray;
        std::string passCmd, onMail;
        bool passEnabled;
        std::string folders;
    } shown = {};
    d = Driver{[&](HWND s) {
                   // Looked at before More is opened, so this is the state the profile alone gives
                   // the field.
                   shown.passEnabled = WinIsWindowEnabled(WinWindowFromID(s, IDC_PASS));
                   press(s, IDC_SETUP_MORE);
                   press(s, DID_CANCEL);
               },
               [&](HWND m) {
                   auto on = [&](ULONG id) {
                       return WinSendMsg(WinWindowFromID(m, id), BM_QUERYCHECK, MPVOID, MPVOID) != 0;
                   };
                   // The whole struct is replaced here, so the password flag noted earlier by the
                   // setup steps is passed through as its own new value.
                   shown = {on(IDC_BY_OAUTHBEARER), on(IDC_NOTIFY_COUNT), on(IDC_IN_TRAY), text(m, IDC_PASSCMD),
                            text(m, IDC_ONMAIL), shown.passEnabled, text(m, IDC_FOLDERS)};
                   press(m, DID_CANCEL);
               }};
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(shown.bearer);
    EXPECT_TRUE(shown.count);
    EXPECT_TRUE(shown.tray);
    EXPECT_EQ(shown.passCmd, "tok");
    EXPECT_EQ(shown.onMail, "ding");
    EXPECT_EQ(shown.folders, "*");
    EXPECT_FALSE(shown.passEnabled);   // the command supplies it
}

// A provider's sign-in in the profile: its choice, issuer and client shown,
// its secret never.
TEST_F(SetupMore, OpensWithTheProvidersSignIn)
{
    std::ofstream(path) << "[pollnap]\n" << account << "TOKEN=24:https:%2F%2Faccounts.example\nCLIENT=5:app-7\n"
                        << "SECRET=6:s3cr3t\n";
    initAccount(hab);
    struct {
        bool provider = false;
        std::string issuer, client, secret;
    } shown;
    d = Driver{[&](HWND s) {
                   press(s, IDC_SETUP_MORE);
                   press(s, DID_CANCEL);
               },
               [&](HWND m) {
                   shown.provider = WinSendMsg(WinWindowFromID(m, IDC_BY_ISSUER), BM_QUERYCHECK, MPVOID, MPVOID) != 0;
                   shown.issuer = text(m, IDC_ISSUER);
                   shown.client = text(m, IDC_CLIENT);
                   shown.secret = text(m, IDC_SECRET);
                   press(m, DID_CANCEL);
               }};
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(shown.provider);
    EXPECT_EQ(shown.issuer, "https://accounts.example");
    EXPECT_EQ(shown.client, "app-7");
    EXPECT_EQ(shown.secret, "");
}

// Sign in...: without a provider it says so and changes nothing; with one it
// makes the provider the account's at once, whatever closes the dialogs
// afterwards, and says to finish in the browser.
TEST_F(SetupMore, SignInTakesTheProviderAtOnce)
{
    // The profile starts with a password command so that the test can see the sign-in replace it.
    std::ofstream(path) << "[pollnap]\n" << account << "PASSCMD=3:tok\n";
    initAccount(hab);
    std::string unnamed, started;
    d = Driver{[&](HWND s) {
                   press(s, IDC_SETUP_MORE);
                   press(s, DID_CANCEL);
               },
               [&](HWND m) {
                   // The issuer field is still empty at this first press, so the account must keep
                   // its command and gain no token.
                   press(m, IDC_SIGN_IN);
                   unnamed = text(m, IDC_SIGN_IN_STATUS);
                   AccountExtras before;
                   copyAccountExtras(&before);
                   EXPECT_EQ(std::string(before.token), "");
                   EXPECT_EQ(std::string(before.passCmd), "tok");
                   typeKeys(m, IDC_ISSUER, "https://accounts.example");
                   typeKeys(m, IDC_CLIENT, "app-7");
                   press(m, IDC_SIGN_IN);
                   started = text(m, IDC_SIGN_IN_STATUS);
                   // Both dialogs end with Cancel and run returns 0, yet the checks below expect
                   // the new provider in the account.
                   press(m, DID_CANCEL);
               }};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(unnamed, "Name the provider first");
    EXPECT_EQ(started, "Finish the sign-in in the browser");
    AccountExtras extras;
    copyAccountExtras(&extras);
    EXPECT_EQ(std::string(extras.token), "https://accounts.example");
    EXPECT_EQ(std::string(extras.client), "app-7");
    EXPECT_EQ(std::string(extras.passCmd), "");   // the sign-in gives the token now
}

// Save's outcome inside the dialog: where the password went, or the
// system's reason it was not saved.
TEST_F(SetupMore, SaveSaysWhereThePasswordWent)
{
    // The bus comes first, since the keyring is reached over it. With a keyring answering, the
    // expected profile has no PASS line at all.
    startBus();
    startKeyring(true);
    d = Driver{saveWithMore(), [](HWND m) { press(m, DID_OK); }};
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(d.status, "Saved, the password in the keyring");
    EXPECT_EQ(readFile(path), "[pollnap]\nHOST=128:mail\nTIME=4:x\nUSER=128:alice\n");
}

TEST_F(SetupMore, SaveSaysPermissionDenied)
{
    std::string folder = dir + "/locked";
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
    path = folder + "/pollnap.ini";
    snprintf(profilePath, sizeof profilePath, "%s", path.c_str());
    // Tries a real file instead of reading the mode bits, because a privileged process may write
    // despite them. The probe is removed again, so it cannot affect the Save.
    auto canCreate = [&] {
        std::string probe = folder + "/probe";
        int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) return false;
        close(fd);
        unlink(probe.c_str());
        return true;
    };
    // The overrides are switched off only if the folder turned out to be writable, and then the
    // probe is repeated. If it still succeeds, the failure cannot be produced here, so the
    // overrides are restored and the test is skipped.
    if (canCreate()) setOverrides(false);
    if (canCreate()) {
        setOverrides(true);
        GTEST_SKIP() << "the folder stays writable for this user";
    }
    d = Driver{saveWithMore(), [](HWND m) { press(m, DID_OK); }};
    // The result is still 1: a failed Save shows in the status text only, and OK is accepted
    // afterwards.
    EXPECT_EQ(run(), 1);
    // Restored before the checks and the clean-up, which then run with the usual rights.
    setOverrides(true);
    EXPECT_EQ(d.status, "Not saved: Permission denied");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A file system of 8 KiB, filled: root mounts it for the test.
TEST_F(SetupMore, SaveSaysNoSpaceLeft)
{
    std::string folder = dir + "/full";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Mounting needs privileges, so a refusal skips the test instead of failing it.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs of the test's own: " << strerror(errno);
    {
        // Flushing after each block of 1 KiB makes a full disk show in the stream's state, which
        // ends the loop. The limit of 64 blocks is eight times the size of the file system. The
        // inner scope closes the filler before Save runs.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        std::string block(1024, 'x');
        for (int i = 0; i < 64 && filler; i++) filler << block << std::flush;
    }
    path = folder + "/pollnap.ini";
    snprintf(profilePath, sizeof profilePath, "%s", path.c_str());
    d = Driver{saveWithMore(), [](HWND m) { press(m, DID_OK); }};
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(d.status, "Not saved: No space left on device");
    // A failed Save must not leave an empty or partial profile behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    // The checks before this do not end the test when they fail, so the unmount is reached.
    // Detaching works even if something still holds the mount busy, and it comes before the
    // fixture cleans up.
    umount2(folder.c_str(), MNT_DETACH);
}

// A damaged value is named in the status text, and the dialog's Save
// writes it anew, which ends the damage.
TEST_F(SetupMore, DamagedValueIsNamedUntilSaved)
{
    std::ofstream(path) << "[pollnap]\n" << account << "AUTH=5:PLAIN\n";
    {
        // The scope ends this capture before run starts its own. The lines are compared as a
        // complete list, so an extra message would fail too.
        StdoutCapture out;
        initAccount(hab);
        EXPECT_EQ(out.lines(), (std::vector<std::string>{
                                   "Profile " + path, "Program pollnap",
                                   "AUTH PLAIN is not known: no login until it names XOAUTH2 or OAUTHBEARER"}));
    }
    char status[1024];
    // The search text begins with a line break, so the damage must start a line of its own below
    // the first.
    statusText(BIFF_WAIT, nullptr, status, sizeof status);
    EXPECT_NE(std::string(status).find("\nAUTH PLAIN is not known"), std::string::npos) << status;
    d = Driver{saveWithMore(), [](HWND m) { press(m, DID_OK); }};
    EXPECT_EQ(run(), 1);
    // The dialog saves with no login method chosen, so the AUTH line is gone from the file and the
    // recorded damage must be empty.
    EXPECT_EQ(readFile(path), "[pollnap]\n" + account);
    char damage[SETTING_DAMAGE_SIZE];
    copyProfileDamage(damage);
    EXPECT_STREQ(damage, "");
}
