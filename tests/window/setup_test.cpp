// The setup dialog on a real dialog of the platform: what it shows when it
// opens, what each button does to the account and the profile, and the
// start-up loop that shows it while the account is incomplete.
//
// A dialog hook runs a script of steps inside each showing's modal run, as a
// person's typing and clicks would; each script ends with a button that
// closes the dialog, and a showing without a script is cancelled and counted.
#include "tests/settings/fixture.h"

#include "window/setup.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

enum Action {
    TYPE,      // the text of entry field id becomes text
    SPIN,      // the spin button's value becomes value
    SPINTYPE,  // text is typed into the spin button's own field
    PRESS,     // WM_COMMAND with command id; its result is recorded
};

struct Step {
    Action action;
    ULONG id;
    std::string text;
    LONG value;
};

Step type(ULONG id, std::string text) { return {TYPE, id, std::move(text), 0}; }
Step spin(LONG value) { return {SPIN, IDC_TIME, "", value}; }
Step spinType(std::string text) { return {SPINTYPE, IDC_TIME, std::move(text), 0}; }
Step press(ULONG id) { return {PRESS, id, "", 0}; }

typedef std::vector<Step> Script;

// What the dialog showed when it opened.
struct Shown {
    std::string host, user, password;
    LONG interval;
    SWP pos;
};

// What a PRESS gave: the procedure's result, and whether the dialog was still
// shown afterwards (a dismissed dialog is hidden at once).
struct Pressed {
    MRESULT result;
    bool open;
    bool operator==(const Pressed &o) const { return result == o.result && open == o.open; }
};
const Pressed STAYS = {0, true};
const Pressed CLOSES = {0, false};

std::ostream &operator<<(std::ostream &os, const Pressed &p)
{
    return os << "{" << p.result << (p.open ? ", open}" : ", closed}");
}

struct Driver {
    std::vector<Script> scripts;     // one per showing, in order
    std::vector<Shown> shown;        // what each showing opened with
    std::vector<Pressed> results;    // of each PRESS
    int unscripted = 0;              // showings cancelled for want of a script
};

std::string fieldText(HWND hwndDlg, ULONG id)
{
    char buf[256] = {};
    WinQueryDlgItemText(hwndDlg, id, sizeof buf, buf);
    return buf;
}

LONG spinValue(HWND hwndDlg)
{
    LONG value = -99;
    WinSendMsg(WinWindowFromID(hwndDlg, IDC_TIME), SPBM_QUERYVALUE, MPFROMP(&value),
               MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
    return value;
}

void drive(HWND hwndDlg, void *arg)
{
    Driver *d = static_cast<Driver *>(arg);
    Shown s = {fieldText(hwndDlg, IDC_HOST), fieldText(hwndDlg, IDC_USER), fieldText(hwndDlg, IDC_PASS),
               spinValue(hwndDlg), {}};
    WinQueryWindowPos(hwndDlg, &s.pos);
    size_t n = d->shown.size();
    d->shown.push_back(s);
    if (n >= d->scripts.size()) {
        d->unscripted++;
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPVOID);
        return;
    }
    for (const Step &step : d->scripts[n]) {
        switch (step.action) {
        case TYPE:
        case SPINTYPE:
            WinSetDlgItemText(hwndDlg, step.id, step.text.c_str());
            break;
        case SPIN:
            WinSendMsg(WinWindowFromID(hwndDlg, IDC_TIME), SPBM_SETCURRENTVALUE, MPFROMLONG(step.value), MPVOID);
            break;
        case PRESS: {
            MRESULT result = WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(step.id), MPVOID);
            SWP swp = {};
            WinQueryWindowPos(hwndDlg, &swp);
            d->results.push_back({result, (swp.fl & SWP_SHOW) != 0});
            break;
        }
        }
    }
}

// The profile of mail / alice / "pw" / 120 seconds as Save writes it.
const char savedProfile[] = "[pollnap]\nHOST=128:mail\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n";
const std::string longHost = "pop." + std::string(96, 'h') + ".example.org";   // 112 bytes
const std::string typed63(63, 'q');
std::string repeated(const char *s, int n)
{
    std::string out;
    while (n-- > 0) out += s;
    return out;
}
const std::string doubleByte63 = repeated("\x82\xa0", 63);   // hiragana a, code page 932: 126 bytes
const std::string umlaut63 = repeated("\xc3\xbc", 63);        // u umlaut in UTF-8: 126 bytes
const std::string japanese63 = repeated("\xe3\x81\x82", 63);  // hiragana a in UTF-8: 189 bytes
const std::string japanese42 = repeated("\xe3\x81\x82", 42);  // the 126 bytes of them that fit

struct DialogCase {
    const char *what;
    AccountSettings before;
    Script script;
    int result;                 // of runSetupDialog
    AccountSettings after;
    const char *profile;        // the profile's text afterwards; null: none written
    std::vector<Pressed> results;
    size_t saves = 0;           // presses of Save: each says the password stays in the profile
};

const AccountSettings complete = makeAccount("mail", "alice", "pw", 120);

const DialogCase dialogCases[] = {
    {"OK takes all four values", makeAccount("", "", "", 30),
     {type(IDC_HOST, "mail"), type(IDC_USER, "alice"), type(IDC_PASS, "pw"), spin(120), press(DID_OK)},
     1, complete, nullptr, {CLOSES}},
    {"Cancel takes nothing", complete,
     {type(IDC_HOST, "other"), type(IDC_PASS, "other"), spin(5), press(DID_CANCEL)},
     0, complete, nullptr, {CLOSES}},
    {"Save takes and writes all four and stays open; Cancel then keeps them", makeAccount("", "", "", 30),
     {type(IDC_HOST, "mail"), type(IDC_USER, "alice"), type(IDC_PASS, "pw"), spin(120), press(IDC_SAVE),
      type(IDC_HOST, "other"), press(DID_CANCEL)},
     0, complete, savedProfile, {STAYS, CLOSES}, 1},
    {"Save twice: the second wins", makeAccount("", "", "", 30),
     {type(IDC_HOST, "first"), type(IDC_USER, "alice"), type(IDC_PASS, "pw"), spin(120), press(IDC_SAVE),
      type(IDC_HOST, "mail"), press(IDC_SAVE), press(DID_OK)},
     1, complete, savedProfile, {STAYS, STAYS, CLOSES}, 2},
    {"OK with an emptied field is taken as it is", complete,
     {type(IDC_HOST, ""), press(DID_OK)},
     1, makeAccount("", "alice", "pw", 120), nullptr, {CLOSES}},
    {"63 characters typed come back whole", complete,
     {type(IDC_HOST, typed63), type(IDC_USER, typed63), type(IDC_PASS, typed63), press(DID_OK)},
     1, makeAccount(typed63.c_str(), typed63.c_str(), typed63.c_str(), 120), nullptr, {CLOSES}},
    {"63 double-byte characters come back whole", complete,
     {type(IDC_USER, doubleByte63), press(DID_OK)},
     1, makeAccount("mail", doubleByte63.c_str(), "pw", 120), nullptr, {CLOSES}},
    {"63 umlauts come back whole", complete,
     {type(IDC_PASS, umlaut63), press(DID_OK)},
     1, makeAccount("mail", "alice", umlaut63.c_str(), 120), nullptr, {CLOSES}},
    {"63 Japanese characters keep the whole ones that fit 127 bytes", complete,
     {type(IDC_PASS, japanese63), press(DID_OK)},
     1, makeAccount("mail", "alice", japanese42.c_str(), 120), nullptr, {CLOSES}},
    {"A longer server from the profile survives OK", makeAccount(longHost.c_str(), "alice", "pw", 120),
     {press(DID_OK)},
     1, makeAccount(longHost.c_str(), "alice", "pw", 120), nullptr, {CLOSES}},
    {"The interval typed into the spin button counts", complete,
     {spinType("45"), press(DID_OK)},
     1, makeAccount("mail", "alice", "pw", 45), nullptr, {CLOSES}},
    {"No interval above six hours", complete,
     {spin(90000), press(DID_OK)},
     1, makeAccount("mail", "alice", "pw", 21600), nullptr, {CLOSES}},
    {"No interval below a second", complete,
     {spin(-5), press(DID_OK)},
     1, makeAccount("mail", "alice", "pw", 1), nullptr, {CLOSES}},
    {"An interval of 0 is shown, and taken back, as 1", makeAccount("mail", "alice", "pw", 0),
     {press(DID_OK)},
     1, makeAccount("mail", "alice", "pw", 1), nullptr, {CLOSES}},
    {"An interval beyond six hours is shown, and taken back, as six hours",
     makeAccount("mail", "alice", "pw", 86400 + 30),
     {press(DID_OK)},
     1, makeAccount("mail", "alice", "pw", 21600), nullptr, {CLOSES}},
    {"A command of no button changes nothing", complete,
     {type(IDC_HOST, "other"), press(99), press(IDC_HOST), press(0), press(DID_CANCEL)},
     0, complete, nullptr, {STAYS, STAYS, STAYS, CLOSES}},
};

// The dialog's result and the lines it wrote.
struct Opened {
    int result;
    Lines lines;
};

Opened openSetup()
{
    StdoutCapture out;
    int result = runSetupDialog(NULLHANDLE);
    return {result, out.lines()};
}

class SetupDialog : public DialogProfileTest {
protected:
    void SetUp() override
    {
        DialogProfileTest::SetUp();
        PlatformSetDialogHook(drive, &driver);
    }
    Driver driver;
};

}  // namespace

TEST_F(SetupDialog, Buttons)
{
    int row = 0;
    for (const DialogCase &c : dialogCases) {
        SCOPED_TRACE(c.what);
        path = dir + "/row" + std::to_string(row++) + ".ini";
        setIdentity(path, "pollnap");
        storeAccount(&c.before);
        driver = Driver{{c.script}, {}, {}, 0};
        Opened run = openSetup();
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.lines, Lines(c.saves, "password kept in the profile: no keyring: no session bus"));
        EXPECT_EQ(driver.shown.size(), 1u);
        EXPECT_EQ(driver.unscripted, 0);
        EXPECT_EQ(driver.results, c.results);
        EXPECT_ACCOUNT(currentAccount(), c.after.host, c.after.user, c.after.password, c.after.interval);
        if (c.profile)
            EXPECT_EQ(readText(), c.profile);
        else
            EXPECT_FALSE(exists());
    }
}

// Every opening starts from the account in memory: the three texts (the
// password among them, though the field shows it unreadable) and the interval.
TEST_F(SetupDialog, OpensWithTheAccount)
{
    AccountSettings a = makeAccount("pop.example.org", "alice", "s3cret", 300);
    storeAccount(&a);
    driver = Driver{{{press(DID_CANCEL)}, {press(DID_CANCEL)}}, {}, {}, 0};
    EXPECT_EQ(runSetupDialog(NULLHANDLE), 0);
    a = makeAccount("other", "bob", "", 7);
    storeAccount(&a);
    EXPECT_EQ(runSetupDialog(NULLHANDLE), 0);
    ASSERT_EQ(driver.shown.size(), 2u);
    EXPECT_EQ(driver.shown[0].host, "pop.example.org");
    EXPECT_EQ(driver.shown[0].user, "alice");
    EXPECT_EQ(driver.shown[0].password, "s3cret");
    EXPECT_EQ(driver.shown[0].interval, 300);
    EXPECT_EQ(driver.shown[1].host, "other");
    EXPECT_EQ(driver.shown[1].user, "bob");
    EXPECT_EQ(driver.shown[1].password, "");
    EXPECT_EQ(driver.shown[1].interval, 7);
}

// Save into a folder that is gone: the values are still taken, the dialog
// stays open, and the failure is told on standard output.
TEST_F(SetupDialog, SaveThatCannotWrite)
{
    path = dir + "/gone/pollnap.ini";
    setIdentity(path, "pollnap");
    driver = Driver{{{type(IDC_HOST, "mail"), type(IDC_USER, "alice"), type(IDC_PASS, "pw"), spin(120),
                      press(IDC_SAVE), press(DID_OK)}},
                    {}, {}, 0};
    Opened run = openSetup();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.lines, Lines{"Profile " + path + " not saved: cannot open it"});
    EXPECT_EQ(driver.results, (std::vector<Pressed>{STAYS, CLOSES}));
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 120);
    EXPECT_FALSE(exists());
}

// Another server typed in takes no secret the profile's command makes:
// PASSCMD and AUTH are left out for the run; the same server keeps them.
TEST_F(SetupDialog, OtherServerLeavesTheCommandOut)
{
    struct {
        Script script;
        Lines lines;
        const char *passCmd;
    } cases[] = {
        {{spin(60), press(DID_OK)}, {}, "echo tok"},
        {{type(IDC_HOST, "other"), type(IDC_PASS, "pw2"), press(DID_OK)},
         {"PASSCMD and AUTH not used: the setup dialog names another server than the profile's"},
         ""},
    };
    for (const auto &c : cases) {
        storeAccount(&complete);
        AccountExtras extras = {};
        snprintf(extras.passCmd, sizeof extras.passCmd, "echo tok");
        extras.auth = AUTH_XOAUTH2;
        storeAccountExtras(&extras);
        driver = Driver{{c.script}, {}, {}, 0};
        Opened run = openSetup();
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.lines, c.lines);
        copyAccountExtras(&extras);
        EXPECT_STREQ(extras.passCmd, c.passCmd);
        EXPECT_EQ(extras.auth, c.passCmd[0] ? AUTH_XOAUTH2 : AUTH_USUAL);
    }
}

// A dialog that cannot be made counts as Cancel.
TEST_F(SetupDialog, NoDialog)
{
    PlatformSetFault("resource", IDD_SETUP);
    storeAccount(&complete);
    EXPECT_EQ(runSetupDialog(NULLHANDLE), 0);
    EXPECT_TRUE(driver.shown.empty());
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 120);
}

/* The start-up loop */

using StartUp = SetupDialog;

// The first start: the dialog near the pointer with empty fields and 30; an
// OK that leaves an item missing names it and shows the dialog again.
TEST_F(StartUp, AsksUntilTheAccountIsComplete)
{
    PlatformSetTestDesktop(1024, 768);
    PlatformSetTestPointer(500, 400);
    driver = Driver{{{press(DID_OK)},
                     {type(IDC_HOST, "mail"), type(IDC_USER, "alice"), press(DID_OK)},
                     {type(IDC_PASS, "pw"), spin(120), press(DID_OK)}},
                    {}, {}, 0};
    InitRun run = runInit({});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap", "no mail host", "no mail host",
                                "no mail pass"}));
    ASSERT_EQ(driver.shown.size(), 3u);
    EXPECT_EQ(driver.unscripted, 0);
    const Shown &first = driver.shown[0];
    EXPECT_EQ(first.host + first.user + first.password, "");
    EXPECT_EQ(first.interval, 30);
    EXPECT_GT(first.pos.cx, 0);
    EXPECT_EQ(first.pos.x, 500 - first.pos.cx / 10);
    EXPECT_EQ(first.pos.y, 400 - first.pos.cy * 4 / 5);
    EXPECT_EQ(driver.shown[2].host, "mail");
    EXPECT_EQ(driver.shown[2].user, "alice");
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 120);
    EXPECT_FALSE(exists());
}

TEST_F(StartUp, CancelEndsIt)
{
    driver = Driver{{{type(IDC_HOST, "mail"), press(DID_CANCEL)}}, {}, {}, 0};
    InitRun run = runInit({});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap", "no mail host"}));
    EXPECT_EQ(driver.shown.size(), 1u);
    EXPECT_FALSE(exists());
}

// Save and then Cancel at start-up: the program still ends, and the next
// start finds the saved account and asks nothing.
TEST_F(StartUp, SaveThenCancelKeepsTheProfile)
{
    driver = Driver{{{type(IDC_HOST, "mail"), type(IDC_USER, "alice"), type(IDC_PASS, "pw"), spin(120),
                      press(IDC_SAVE), press(DID_CANCEL)}},
                    {}, {}, 0};
    EXPECT_EQ(runInit({}).result, 0);
    EXPECT_EQ(readText(), savedProfile);
    InitRun again = runInit({});
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.lines, (Lines{"Profile " + path, "Program pollnap"}));
    EXPECT_EQ(driver.shown.size(), 1u);
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 120);
}

// -u empties the password: the dialog opens with the user from the command
// line and an empty password field.
TEST_F(StartUp, UserFromTheCommandLine)
{
    writeText(savedProfile);
    driver = Driver{{{type(IDC_PASS, "pw2"), press(DID_OK)}}, {}, {}, 0};
    InitRun run = runInit({"-u", "bob"});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap", "no mail pass"}));
    ASSERT_EQ(driver.shown.size(), 1u);
    EXPECT_EQ(driver.shown[0].user, "bob");
    EXPECT_EQ(driver.shown[0].password, "");
    EXPECT_ACCOUNT(currentAccount(), "mail", "bob", "pw2", 120);
    EXPECT_EQ(readText(), savedProfile);
}

// Keys typed into the fields: each takes 63 characters and refuses the 64th,
// and all 63 come back; a longer text from the profile is kept whole, and
// typing at its end adds nothing.
TEST_F(SetupDialog, TypedCharactersStopAtTheLimitAndAreAllKept)
{
    AccountSettings a = makeAccount("", "", longHost.c_str(), 30);
    storeAccount(&a);
    PlatformSetDialogHook(
        [](HWND hwndDlg, void *) {
            HWND host = WinWindowFromID(hwndDlg, IDC_HOST);
            HWND pass = WinWindowFromID(hwndDlg, IDC_PASS);
            for (int i = 0; i < 70; i++) PlatformPressKey(host, 'a' + i % 26);
            PlatformPressKey(pass, PLATFORM_KEY_END);
            PlatformPressKey(pass, 'z');
            WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        },
        nullptr);
    EXPECT_EQ(runSetupDialog(NULLHANDLE), 1);
    std::string typed;
    for (int i = 0; i < 63; i++) typed += char('a' + i % 26);
    EXPECT_ACCOUNT(currentAccount(), typed.c_str(), "", longHost.c_str(), 30);
}
