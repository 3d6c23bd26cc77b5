// Start-up of the account: the lines initAccount writes, in order, and its
// result; the completeness check; the guard between the two threads.
#include "tests/settings/fixture.h"

#include "mailwatch/biff.h"
#include "platform/prf.h"
#include "settings/prefs.h"
#include "window/status.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// A complete profile: mail / alice / "pw", 120 seconds.
const char completeProfile[] =
    "[pollnap]\nHOST=128:mail\nUSER=128:alice\nPASS=128:%11%1Bi\nTIME=4:x\n";

}  // namespace

// Every setup dialog that opens is cancelled at once and counted: an
// incomplete account ends start-up after the line of its first missing item.
class InitAccount : public DialogProfileTest {
protected:
    void SetUp() override
    {
        DialogProfileTest::SetUp();
        dialogs = 0;
        PlatformSetDialogHook(cancel, &dialogs);
    }
    static void cancel(HWND hwndDlg, void *count)
    {
        ++*static_cast<int *>(count);
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPVOID);
    }
    int dialogs = 0;   // setup dialogs shown
};

TEST_F(InitAccount, NoProfileNoOptions)
{
    AccountSettings stale = makeAccount("stale", "stale", "stale", 7);
    storeAccount(&stale);
    InitRun run = runInit({});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap", "no mail host"}));
    EXPECT_ACCOUNT(currentAccount(), "", "", "", 30);
    EXPECT_FALSE(exists());
}

TEST_F(InitAccount, CompleteProfile)
{
    writeText(completeProfile);
    InitRun run = runInit({});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap"}));
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 120);
    EXPECT_EQ(dialogs, 0);
}

// Where the password comes from decides whether the dialog asks for it: a
// password command gives it at each check, so none is missing then; without
// one, and with no keyring (these tests have no bus), it is.
TEST_F(InitAccount, PasswordCommandStandsForThePassword)
{
    struct {
        const char *profile;
        int result;
        int dialogs;
        Lines after;   // the lines after "Profile" and "Program"
    } cases[] = {
        {"[pollnap]\nHOST=128:mail\nUSER=128:alice\nTIME=4:x\nPASSCMD=9:echo%20tok\n", 1, 0, {}},
        {"[pollnap]\nHOST=128:mail\nUSER=128:alice\nTIME=4:x\nPASSCMD=9:echo%20tok\nAUTH=6:BASIC2\n", 1, 0,
         {"AUTH BASIC2 is not known: no login until it names XOAUTH2 or OAUTHBEARER"}},
        {"[pollnap]\nHOST=128:mail\nUSER=128:alice\nTIME=4:x\n", 0, 1, {"no mail pass"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        dialogs = 0;
        writeText(c.profile);
        InitRun run = runInit({});
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(dialogs, c.dialogs);
        Lines lines = {"Profile " + path, "Program pollnap"};
        lines.insert(lines.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(run.lines, lines);
        EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "", 120);
    }
}

// A command line's -h to another server takes no secret made for the
// profile's: PASSCMD and AUTH are left out, and the dialog asks for a
// password. The same server keeps them.
TEST_F(InitAccount, OtherServerGetsNoCommandsSecret)
{
    const char profile[] = "[pollnap]\nHOST=128:mail\nUSER=128:alice\nTIME=4:x\nPASSCMD=9:echo%20tok\nAUTH=7:XOAUTH2\n";
    struct {
        std::vector<std::string> args;
        int result;
        Lines after;
        const char *passCmd;
        int auth;
    } cases[] = {
        {{"-h", "mail"}, 1, {}, "echo tok", AUTH_XOAUTH2},
        {{"-u", "bob"}, 1, {}, "echo tok", AUTH_XOAUTH2},
        {{"-h", "127.0.0.1:9"},
         0,
         {"PASSCMD and AUTH not used: -h names another server than the profile's", "no mail pass"},
         "",
         AUTH_USUAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        dialogs = 0;
        writeText(profile);
        InitRun run = runInit(c.args);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(dialogs, c.result ? 0 : 1);
        Lines lines = {"Profile " + path, "Program pollnap"};
        lines.insert(lines.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(run.lines, lines);
        AccountExtras extras;
        copyAccountExtras(&extras);
        EXPECT_STREQ(extras.passCmd, c.passCmd);
        EXPECT_EQ(extras.auth, c.auth);
    }
}

namespace {

const char ownGroupNote[] = "the user's primary group is not a private one";

// The user's primary group is the user's private group (of the user's name,
// no other member).
bool ownGroupIsPrivate()
{
    const struct passwd *pw = getpwuid(geteuid());
    const struct group *gr = pw ? getgrgid(pw->pw_gid) : nullptr;
    if (!gr || strcmp(gr->gr_name, pw->pw_name) != 0) return false;
    for (char **m = gr->gr_mem; *m; m++)
        if (strcmp(*m, pw->pw_name) != 0) return false;
    return true;
}

// A group the user is not alone in: nogroup, or any but the user's own.
gid_t sharedGroup()
{
    const struct group *gr = getgrnam("nogroup");
    return gr ? gr->gr_gid : 65534;
}

struct TrustCase {
    const char *what;
    mode_t file, folder;          // modes of the profile and its folder
    int owner;                    // 0: the user's; 1: nobody's (only as root)
    int group;                    // 0: as made; the folder's group 1: shared, 2: the user's private
                                  // group; 3: the profile's group shared
    const char *refusal;          // "" when the commands are taken; else the reason, the path as {file}/{dir}
};

const TrustCase trustCases[] = {
    {"0600 in a 0700 folder", 0600, 0700, 0, 0, ""},
    {"0644 in a 0755 folder", 0644, 0755, 0, 0, ""},
    {"0666 profile", 0666, 0700, 0, 0, "{file} may be written by others"},
    {"0620 profile, shared group", 0620, 0700, 0, 3, "{file} may be written by its group"},
    {"folder 0777", 0600, 0777, 0, 0, "{dir} may be written by others"},
    {"folder 0770, shared group", 0600, 0770, 0, 1, "{dir} may be written by its group"},
    {"folder 0770, the user's private group", 0600, 0770, 0, 2, ""},
    {"profile of nobody", 0600, 0700, 1, 0, "{file} is not the user's"},
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.what; }

std::string expand(std::string text, const std::string &file, const std::string &dir)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"{file}", file}, {"{dir}", dir}})
        if (size_t at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    return text;
}

}  // namespace

// PASSCMD and ONMAIL run with the user's rights: a profile someone else
// owns or may write (or a folder above it) has them refused, on one line
// that the status text repeats; the account itself is read as always.
class ProfileTrust : public InitAccount, public testing::WithParamInterface<TrustCase> {};

TEST_P(ProfileTrust, CommandsOnlyFromTheUsersOwnProfile)
{
    const TrustCase &c = GetParam();
    if (c.owner == 1 && geteuid() != 0) GTEST_SKIP() << "only root can give the profile to nobody";
    if (c.group == 2 && !ownGroupIsPrivate()) GTEST_SKIP() << ownGroupNote;
    setenv("HOME", dir.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::string folder = dir + "/pollnap";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    path = folder + "/pollnap.ini";
    setIdentity(path, "pollnap");
    writeText("[pollnap]\nHOST=128:mail\nUSER=128:alice\nPASS=128:%11%1Bi\nTIME=4:x\n"
              "PASSCMD=9:echo%20tok\nONMAIL=10:echo%20mail\n");
    ASSERT_EQ(chmod(path.c_str(), c.file), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    if (c.owner == 1) {
        ASSERT_EQ(chown(path.c_str(), getpwnam("nobody")->pw_uid, -1), 0);
    }
    if (c.group == 1 || c.group == 2) {
        ASSERT_EQ(chown(folder.c_str(), -1, c.group == 1 ? sharedGroup() : pw->pw_gid), 0);
    }
    if (c.group == 3) {
        ASSERT_EQ(chown(path.c_str(), -1, sharedGroup()), 0);
    }
    InitRun run = runInit({});
    EXPECT_EQ(run.result, 1);   // PASS stands in for the refused command
    std::string refusal = c.refusal[0] ? "PASSCMD and ONMAIL refused: " + expand(c.refusal, path, folder) : "";
    Lines lines = {"Profile " + path, "Program pollnap"};
    if (!refusal.empty()) lines.push_back(refusal);
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(commandRefusal(), refusal);
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 120);
    AccountExtras extras;
    copyAccountExtras(&extras);
    EXPECT_STREQ(extras.passCmd, refusal.empty() ? "echo tok" : "");
    char onMail[ONMAIL_SIZE];
    readOnMail(hab, onMail);
    EXPECT_STREQ(onMail, refusal.empty() ? "echo mail" : "");
    char status[1024];
    statusText(BIFF_WAIT, nullptr, status, sizeof status);
    // The account's name first, then the state, then the refusal.
    EXPECT_EQ(std::string(status),
              "alice on mail\nAsleep until the next check\nNo check yet" + (refusal.empty() ? "" : "\n" + refusal));
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileTrust, testing::ValuesIn(trustCases),
                         [](const testing::TestParamInfo<TrustCase> &p) {
                             std::string name;
                             for (const char *s = p.param.what; *s; s++)
                                 if (isalnum((unsigned char)*s)) name += *s;
                             return name;
                         });

// The folders are examined up to the user's home (or configuration)
// folder, that one included, and no further.
TEST_F(InitAccount, ProfileTrustEndsAtTheHomeFolder)
{
    std::string home = dir + "/home";
    ASSERT_TRUE(std::filesystem::create_directories(home + "/.config/pollnap"));
    path = home + "/.config/pollnap/pollnap.ini";
    setIdentity(path, "pollnap");
    writeText("[pollnap]\nHOST=128:mail\nUSER=128:alice\nTIME=4:x\nPASSCMD=9:echo%20tok\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);   // above the home folder
    char why[EXTRAS_REFUSAL_SIZE];
    EXPECT_EQ(profileCommandsAllowed(path.c_str(), why, sizeof why), 1) << why;
    ASSERT_EQ(chmod(home.c_str(), 0777), 0);
    EXPECT_EQ(profileCommandsAllowed(path.c_str(), why, sizeof why), 0);
    EXPECT_EQ(std::string(why), home + " may be written by others");
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    EXPECT_EQ(profileCommandsAllowed(path.c_str(), why, sizeof why), 1) << why;
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
}

TEST_F(InitAccount, OptionsOverrideTheProfile)
{
    writeText(completeProfile);
    InitRun run = runInit({"-h", "mail", "-w600"});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap"}));
    EXPECT_ACCOUNT(currentAccount(), "mail", "alice", "pw", 600);
}

namespace {

struct BreakCase {
    const char *what;
    const char *profile;            // null: no profile
    std::vector<std::string> args;
    const char *line;               // the missing item's line
};

const BreakCase breakCases[] = {
    {"-u empties the password", completeProfile, {"-u", "bob"}, "no mail pass"},
    // A stored password goes only to the server it was saved with.
    {"-h another server empties the password", completeProfile, {"-h", "pop.example.org"}, "no mail pass"},
    {"-h onto a profile without a server empties the password", "[pollnap]\nUSER=128:alice\nPASS=128:%11%1Bi\n",
     {"-hmail"}, "no mail pass"},
    {"-w 0", completeProfile, {"-w", "0"}, "no mail wait"},
    {"options without a password", nullptr, {"-h", "mail", "-u", "alice"}, "no mail pass"},
    {"TIME 0 in the profile", "[pollnap]\nHOST=128:mail\nUSER=128:alice\nPASS=128:%11%1Bi\nTIME=4:\n",
     {}, "no mail wait"},
    {"PASS without USER", "[pollnap]\nHOST=128:mail\nPASS=128:%11%1Bi\n", {}, "no mail user"},
    {"host only", "[pollnap]\nHOST=128:mail\n", {}, "no mail user"},
};

}  // namespace

TEST_F(InitAccount, OptionsOrProfileThatLeaveItIncomplete)
{
    int row = 0;
    for (const auto &c : breakCases) {
        SCOPED_TRACE(c.what);
        path = dir + "/row" + std::to_string(row++) + ".ini";
        setIdentity(path, "pollnap");
        if (c.profile) writeText(c.profile);
        dialogs = 0;
        InitRun run = runInit(c.args);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(run.lines, (Lines{"Profile " + path, "Program pollnap", c.line}));
    }
}

TEST_F(InitAccount, ANegativeIntervalPasses)
{
    writeText("[pollnap]\nHOST=128:mail\nUSER=128:alice\nPASS=128:%11%1Bi\nTIME=4:%FF%FF%FF%FF\n");
    InitRun run = runInit({});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(currentAccount().interval, -1);
}

namespace {

struct CheckCase {
    const char *what;
    AccountSettings account;
    int result;
    Lines lines;
};

const CheckCase checkCases[] = {
    {"complete", makeAccount("h", "u", "p", 30), 1, {}},
    {"nothing", makeAccount("", "", "", 0), 0, {"no mail host"}},
    {"no host", makeAccount("", "u", "p", 30), 0, {"no mail host"}},
    {"no user", makeAccount("h", "", "", 0), 0, {"no mail user"}},
    {"no password", makeAccount("h", "u", "", 0), 0, {"no mail pass"}},
    {"no interval", makeAccount("h", "u", "p", 0), 0, {"no mail wait"}},
    {"negative interval", makeAccount("h", "u", "p", -30), 1, {}},
};

}  // namespace

TEST(CheckAccount, Table)
{
    for (const auto &c : checkCases) {
        SCOPED_TRACE(c.what);
        storeAccount(&c.account);
        StdoutCapture out;
        EXPECT_EQ(checkAccount(), c.result);
        EXPECT_EQ(out.lines(), c.lines);
    }
}

TEST(AccountRecord, StoreCutsTextsAndTerminatesThem)
{
    AccountSettings raw;
    memset(&raw, 'x', sizeof raw);
    raw.interval = 5;
    storeAccount(&raw);
    AccountSettings a = currentAccount();
    EXPECT_EQ(std::string(a.host), std::string(127, 'x'));
    EXPECT_EQ(std::string(a.user), std::string(127, 'x'));
    EXPECT_EQ(std::string(a.password), std::string(127, 'x'));
    EXPECT_EQ(a.interval, 5);
}

// A text beyond 127 bytes (from -h, -u, a profile or the dialog) loses whole
// characters only; bytes that are no UTF-8 count one each.
std::string times(const std::string &s, int n)
{
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

struct CutCase {
    const char *what;
    std::string text;
    std::string kept;
};

const std::string ae = "\xc3\xa4", me = "\xe3\x83\xa1", hamster = "\xf0\x9f\x90\xb9";

const CutCase cutCases[] = {
    {"ASCII", std::string(130, 'x'), std::string(127, 'x')},
    {"two-byte characters ending on the limit", "a" + times(ae, 64), "a" + times(ae, 63)},
    {"a two-byte character across the limit", times(ae, 64), times(ae, 63)},
    {"Japanese across the limit", times(me, 43), times(me, 42)},
    {"Japanese up to 126 bytes stays whole", times(me, 42), times(me, 42)},
    {"four-byte characters ending on the limit", "abc" + times(hamster, 32), "abc" + times(hamster, 31)},
    {"a four-byte character across the limit", "ab" + times(hamster, 32), "ab" + times(hamster, 31)},
    {"an older profile's bytes", std::string(128, '\xfc'), std::string(127, '\xfc')},
};

TEST(AccountText, CutBetweenCharacters)
{
    for (const CutCase &c : cutCases) {
        char field[ACCOUNT_TEXT_SIZE];
        memset(field, 'z', sizeof field);
        setAccountText(field, c.text.c_str());
        EXPECT_EQ(std::string(field), c.kept) << c.what;
        EXPECT_EQ(field[ACCOUNT_TEXT_SIZE - 1], '\0') << c.what;
    }
}

// The worker's copy is always one whole record, never a mix of two writes.
TEST(AccountRecord, CopyIsNeverTorn)
{
    const AccountSettings one = makeAccount("one.example.com", "one", "first password", 1);
    const AccountSettings two = makeAccount("two", "second user name", "2", 2);
    storeAccount(&one);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; i++) storeAccount(i % 2 ? &one : &two);
        done = true;
    });
    long torn = 0, copies = 0;
    while (!done) {
        AccountSettings a;
        copyAccount(&a);
        const AccountSettings &like = a.interval == 1 ? one : two;
        if (memcmp(&a, &like, sizeof a) != 0) torn++;
        copies++;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << copies << " copies";
}
