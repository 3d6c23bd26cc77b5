// What the hamster tells beyond its picture: the status text for each state
// and each cause of a failure, read from the real window after real checks
// by the real worker against the scripted server (and a private Dovecot for
// a refused login); and the pause after a check in which hovering over the
// mail picture wakes nothing.
#include "settings/identity.h"
#include "mailwatch/biff.h"
#include "mailwatch/line.h"
#include "mailwatch/server.h"
#include "platform/dos.h"
#include "platform/testing/faults.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/prefs.h"
#include "tests/mailwatch/certificates.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/scripted_server.h"
#include "tests/support/capture.h"
#include "tests/support/pm.h"
#include "window/biffwin.h"
#include "window/pictures.h"
#include "window/status.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace {

const char *const GREETING = "+OK POP3 ready\r\n";
const char *const OK = "+OK\r\n";
// The worker asks for unique ids after STAT: a server without them refuses.
const char *const NO_UIDL = "-ERR unknown command\r\n";
const char *const REFUSED = "-ERR [AUTH] Authentication failed.\r\n";

PFNWP windowProc;                       // biffWindowProc, behind the recorder
std::map<ULONG, std::string> tipAfter;  // the status text right after each state message
std::vector<ULONG> states;              // the state messages, in order

std::string toolTip()
{
    char text[512];
    LONG n = PlatformQueryToolTip(hwndBiff, sizeof text, text);
    return n < 0 ? "<no window>" : std::string(text);
}

MRESULT recordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MRESULT r = windowProc(hwnd, msg, mp1, mp2);
    if (msg >= BIFF_WAIT && msg <= BIFF_FAIL) {
        states.push_back(msg);
        tipAfter[msg] = toolTip();
    }
    return r;
}

// The last check's time as the text shows it.
std::string lastCheckTime()
{
    BiffCheck check;
    if (!biffLastCheck(&check)) return "<none>";
    time_t when = (time_t)check.when;
    struct tm local;
    char at[16];
    localtime_r(&when, &local);
    strftime(at, sizeof at, "%H:%M:%S", &local);
    return at;
}

std::string account;   // the status text's first line: the worker's user and server

// The account's line, then the pattern, in which "%T" stands for the last
// check's time.
std::string told(std::string pattern)
{
    size_t at = pattern.find("%T");
    if (at != std::string::npos) pattern.replace(at, 2, lastCheckTime());
    return account + "\n" + pattern;
}

class Status : public PmFixture<> {
protected:
    void SetUp() override
    {
        alarm(120);
        initIdentity("/opt/test/pollnap");
        PmFixture<>::SetUp();
        states.clear();
        tipAfter.clear();
        lineSetTimeout(300);
        ASSERT_EQ(loadPictures(hab), 1);
        ASSERT_EQ(createBiffWindow(), 1);
        windowProc = WinSubclassWindow(hwndBiff, recordingProc);
        WinSetWindowPos(hwndBiff, HWND_TOP, 100, 100, 80, 64, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    }
    void TearDown() override
    {
        biffStop();
        destroyBiffWindow();
        freePictures();
        PmFixture<>::TearDown();
    }
    // The worker checks after its first interval of one second, by itself:
    // no wake can race its first wait.
    void startWorker(const std::string &host, const char *password = "secret")
    {
        AccountSettings a = {};
        setAccountText(a.host, host.c_str());
        setAccountText(a.user, "alice");
        setAccountText(a.password, password);
        a.interval = 1;
        storeAccount(&a);
        // The server's name without its port: "alice on 127.0.0.1".
        account = "alice on " + host.substr(0, host.find(':'));
        ASSERT_EQ(biffStart(hwndBiff), 1);
    }
    // Dispatches until the worker has posted its result of the first check.
    bool runUntilResult()
    {
        QMSG qmsg;
        for (;;) {
            for (ULONG m : states)
                if (m == BIFF_MAIL || m == BIFF_FAIL || (m == BIFF_WAIT && states.size() > 2)) return true;
            if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) return false;
            WinDispatchMsg(hab, &qmsg);
        }
    }
};

struct TipCase {
    const char *name;
    std::vector<std::string> replies;   // the scripted server's; empty: none runs
    const char *host;                   // when no server runs
    ULONG state;                        // the state message after the check
    const char *text;                   // the status text then; %T is the check's time
};

void PrintTo(const TipCase &c, std::ostream *os) { *os << c.name; }

const TipCase tipCases[] = {
    {"NoMail", {GREETING, OK, OK, "+OK 0 0\r\n", NO_UIDL, OK}, "", BIFF_WAIT,
     "Asleep until the next check\nLast check at %T: no messages"},
    {"OneMessage", {GREETING, OK, OK, "+OK 1 320\r\n", NO_UIDL, OK}, "", BIFF_MAIL,
     "Mail is waiting\nLast check at %T: 1 message"},
    {"CountAbove16Bits", {GREETING, OK, OK, "+OK 70000 9999999\r\n", NO_UIDL, OK}, "", BIFF_MAIL,
     "Mail is waiting\nLast check at %T: 70000 messages"},
    {"NameNotFound", {}, "1.2.3.4.5", BIFF_FAIL,
     "The check failed: the server could not be found\nLast check at %T"},
    {"ConnectionRefused", {}, "refused", BIFF_FAIL,
     "The check failed: the connection was refused\nLast check at %T"},
    {"SilentServer", {SILENT}, "", BIFF_FAIL,
     "The check failed: the server did not answer\nLast check at %T"},
    {"HungUp", {GREETING, HANGUP}, "", BIFF_FAIL,
     "The check failed: the connection was closed\nLast check at %T"},
    {"LoginRefused", {GREETING, OK, REFUSED}, "", BIFF_FAIL,
     "The check failed: the login was refused\nLast check at %T"},
    {"NoCount", {GREETING, OK, OK, "+OK lots\r\n", OK}, "", BIFF_FAIL,
     "The check failed: the server gave no message count\nLast check at %T"},
};

class Tips : public Status, public ::testing::WithParamInterface<TipCase> {};

TEST_P(Tips, TellTheStateTheCountTheTimeAndTheCause)
{
    const TipCase &c = GetParam();
    ScriptedServer server;
    std::string host = c.host;
    if (!c.replies.empty()) {
        serverStart(&server, c.replies);
        host = serverHost(&server);
    } else if (host == "refused") {
        host = "127.0.0.1:" + std::to_string(closedPort());
    }
    startWorker(host);
    ASSERT_TRUE(runUntilResult());
    if (!c.replies.empty()) serverFinish(&server);
    EXPECT_EQ(states.back(), c.state);
    EXPECT_EQ(tipAfter[c.state], told(c.text));
    EXPECT_EQ(toolTip(), told(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, Tips, ::testing::ValuesIn(tipCases),
                         [](const auto &row) { return std::string(row.param.name); });

// A password command that fails is named with its status, and the server
// hears nothing of the check.
TEST_F(Status, FailedPasswordCommandTellsItsStatus)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 0 0\r\n", OK});
    AccountExtras extras = {};
    snprintf(extras.passCmd, sizeof extras.passCmd, "exit 3");
    storeAccountExtras(&extras);
    startWorker(serverHost(&server), "");
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(serverFinish(&server), "");
    const char *text = "The check failed: the password command failed (exit status 3)\nLast check at %T";
    EXPECT_EQ(tipAfter[BIFF_FAIL], told(text));
}

// While the first check runs, the window tells its state and that no check
// has ended yet.
TEST_F(Status, BeforeTheFirstCheckEndsNoneIsTold)
{
    ScriptedServer server;
    server.hold = true;
    serverStart(&server, {GREETING, OK, OK, "+OK 0 0\r\n", NO_UIDL, OK});
    startWorker(serverHost(&server));
    QMSG qmsg;
    while (tipAfter.count(BIFF_POLL) == 0 && WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
    EXPECT_EQ(tipAfter[BIFF_POLL], account + "\nChecking the mailbox\nNo check yet");
    server.hold = false;
    ASSERT_TRUE(runUntilResult());
    serverFinish(&server);
}

// A real server that refuses the password, in its own time.
TEST_F(Status, ARefusedLoginAtDovecotIsToldAsSuch)
{
    lineSetTimeout(20000);
    PrivateDovecot dovecot;
    ASSERT_TRUE(dovecotStart(&dovecot, "alice", "secret"));
    startWorker(dovecotHost(&dovecot), "wrong");
    bool done = runUntilResult();
    dovecotStop(&dovecot);
    ASSERT_TRUE(done);
    EXPECT_EQ(states.back(), ULONG(BIFF_FAIL));
    EXPECT_EQ(toolTip(), told("The check failed: the login was refused\nLast check at %T"));
}

// Checks of the scripted server that finds mail each time, counted as the
// window sees them begin.
int polls()
{
    int n = 0;
    for (ULONG m : states) n += m == BIFF_POLL;
    return n;
}

// Moves the pointer over the window for the given time, dispatching what
// comes meanwhile.
void hover(HAB hab, std::chrono::milliseconds span)
{
    auto end = std::chrono::steady_clock::now() + span;
    QMSG qmsg;
    short x = 0;
    while (std::chrono::steady_clock::now() < end) {
        WinSendMsg(hwndBiff, WM_MOUSEMOVE, MPFROM2SHORT(10 + (x++ % 60), 30), MPFROM2SHORT(0, 0));
        WinPostMsg(NULLHANDLE, WM_NULL, 0, 0);
        while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
            if (qmsg.msg == WM_NULL && !qmsg.hwnd) break;
            WinDispatchMsg(hab, &qmsg);
        }
        DosSleep(5);
    }
}

// Two seconds of moving the pointer over the mail picture: no check while
// the last one ended less than the quiet time ago, and one check at most
// once it is over.
TEST_F(Status, HoverWakesAtMostOneCheckInTwoSeconds)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 2 200\r\n", NO_UIDL, OK}, false, 3);
    startWorker(serverHost(&server));
    ASSERT_TRUE(runUntilResult());
    ASSERT_EQ(states.back(), ULONG(BIFF_MAIL));
    EXPECT_EQ(polls(), 1);

    hover(hab, std::chrono::milliseconds(2000));
    // The whole hover lay within the quiet time when the check is still
    // younger than that now; a machine slow enough to take longer cannot
    // tell, and a fast one always can.
    BiffCheck check;
    ASSERT_TRUE(biffLastCheck(&check));
    if (check.ageMs < HOVER_QUIET_MS) {
        EXPECT_EQ(polls(), 1) << "a move within the quiet time after a check wakes none";
    }

    if (check.ageMs < HOVER_QUIET_MS) DosSleep(HOVER_QUIET_MS - check.ageMs + 50);
    hover(hab, std::chrono::milliseconds(2000));
    EXPECT_EQ(polls(), 2) << "the first move after the quiet time wakes one check, the rest none";

    // A click always wakes, whenever the last check ended.
    size_t before = states.size();
    WinSendMsg(hwndBiff, WM_SINGLESELECT, MPFROM2SHORT(10, 30), 0);
    QMSG qmsg;
    while (polls() < 3 && WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
    EXPECT_EQ(polls(), 3);
    EXPECT_GT(states.size(), before);
    biffStop();
    serverFinish(&server);
}

// NOTIFY, written by hand into the profile, turns the notices off; Save
// keeps it.
struct NotifyCase {
    const char *name;
    const char *line;     // the profile's line, "" for none
    bool off;
    int notify;           // what readNotify gives
};

void PrintTo(const NotifyCase &c, std::ostream *os) { *os << c.name; }

const NotifyCase notifyCases[] = {
    {"Absent", "", false, NOTIFY_FULL},
    {"Zero", "NOTIFY=1:0", true, NOTIFY_OFF},
    {"No", "NOTIFY=2:no", true, NOTIFY_OFF},
    {"CapitalNo", "NOTIFY=1:N", true, NOTIFY_OFF},
    {"ZeroBytes", "NOTIFY=4:", true, NOTIFY_OFF},
    {"One", "NOTIFY=1:1", false, NOTIFY_COUNT},
    {"Two", "NOTIFY=1:2", false, NOTIFY_FULL},
    {"Yes", "NOTIFY=3:yes", false, NOTIFY_FULL},
};

class NotifySetting : public PmFixture<::testing::TestWithParam<NotifyCase>> {};

TEST_P(NotifySetting, IsReadFromTheProfileAndKeptBySave)
{
    const NotifyCase &c = GetParam();
    char dir[] = "/tmp/pollnap-status-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    initIdentity((std::string(dir) + "/pollnap").c_str());
    {
        std::ofstream ini(profilePath);
        ini << "[pollnap]\nHOST=9:127.0.0.1\n" << c.line << "\n";
    }
    StdoutCapture out;
    int notify = readNotify(hab);
    EXPECT_EQ(notify, c.notify);
    statusInit(notify);
    bool told = false;
    for (const std::string &line : out.lines()) told |= line == "notifications off";
    EXPECT_EQ(told, c.off);

    AccountSettings a = {"127.0.0.1:1", "alice", "secret", 60};
    storeAccount(&a);
    ASSERT_EQ(saveAccount(hab), 1);
    std::ifstream ini(profilePath);
    std::stringstream text;
    text << ini.rdbuf();
    if (*c.line) {
        EXPECT_NE(text.str().find(c.line), std::string::npos) << text.str();
    }
    unlink(profilePath);
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, NotifySetting, ::testing::ValuesIn(notifyCases),
                         [](const auto &row) { return std::string(row.param.name); });

// An IMAP server that flaps its count and tells of a change after every
// IDLE: 40 rounds of it, which the worker would run through in a moment.
// Checks that the server starts come a second apart at most, and the
// desktop gets one notice in ten seconds, the one held back shown when the
// ten seconds are up. Without a session bus each notice is one line.
std::vector<std::string> flappingScript(int rounds)
{
    std::vector<std::string> script = {
        TLS, "* OK ready\r\n", "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR IDLE\r\na1 OK\r\n",
        "a2 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n", "a3 OK [READ-ONLY] x\r\n", "* SEARCH 1\r\na4 OK\r\n"};
    for (int k = 0; k < rounds; k++) {
        script.push_back("+ idling\r\n* 3 EXISTS\r\n");
        script.push_back("a" + std::to_string(5 + 2 * k) + " OK done\r\n");
        script.push_back(std::string(k % 2 ? "* SEARCH 1" : "* SEARCH 1 2") + "\r\na" + std::to_string(6 + 2 * k) +
                         " OK\r\n");
    }
    return script;
}

int notices(const std::vector<std::string> &lines)
{
    int n = 0;
    for (const std::string &line : lines) n += line.rfind("notification not shown", 0) == 0;
    return n;
}

TEST_F(Status, AFlappingServerDrivesOneCheckASecondAndOneNoticeInTenSeconds)
{
    char dir[] = "/tmp/pollnap-flap-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_TRUE(makeCertificates(dir));
    setenv("SSL_CERT_FILE", (std::string(dir) + "/ca.pem").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    lineSetTimeout(5000);
    statusInit(NOTIFY_FULL);
    ScriptedServer server;
    server.certificate = std::string(dir) + "/good.pem";
    server.key = std::string(dir) + "/good.key";
    serverStart(&server, flappingScript(40));
    StdoutCapture out;
    startWorker("imaps://localhost:" + std::to_string(server.port));

    auto runFor = [&](std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        QMSG qmsg;
        while (std::chrono::steady_clock::now() < end) {
            WinPostMsg(hwndBiff, WM_NULL, MPVOID, MPVOID);   // lets WinGetMsg come back now and then
            if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) break;
            WinDispatchMsg(hab, &qmsg);
            usleep(2000);
        }
    };
    auto started = std::chrono::steady_clock::now();
    runFor(std::chrono::milliseconds(4000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int checks = polls(), told = notices(out.lines());
    fprintf(stderr, "flapping: %d checks and %d notices in %.1f s\n", checks, told, seconds);   // stdout is captured
    // The first check comes after the interval of one second, then one a
    // second at most (the first notice check needs no pause); one more for
    // a check that began as the time ran out.
    EXPECT_GE(checks, 2);
    EXPECT_LE(checks, (int)seconds + 2);
    EXPECT_EQ(told, 1) << "the first notice at once, the later ones held back";

    runFor(std::chrono::milliseconds(8500));   // past ten seconds since the first notice
    EXPECT_EQ(notices(out.lines()), 2) << "the notice held back is shown when the time is up";
    biffStop();
    serverFinish(&server);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

namespace {

// Under NOTIFY=2, while mail waits, the status text names the newest message
// told of; under NOTIFY=1 or 0 nothing of a message shows there.
struct NewestCase {
    const char *name;
    int notify;
    ULONG msg;
    int result;        // the check's count
    int named;         // messages whose headers it read
    bool shown;        // the "Newest:" line is there
};

void PrintTo(const NewestCase &c, std::ostream *os) { *os << c.name; }

const NewestCase newestCases[] = {
    {"Full", NOTIFY_FULL, BIFF_MAIL, 3, 1, true},
    {"CountOnly", NOTIFY_COUNT, BIFF_MAIL, 3, 1, false},
    {"Off", NOTIFY_OFF, BIFF_MAIL, 3, 1, false},
    {"NoneNamed", NOTIFY_FULL, BIFF_MAIL, 3, 0, false},
    {"NoMailWaiting", NOTIFY_FULL, BIFF_WAIT, 0, 1, false},
};

class StatusNewest : public ::testing::TestWithParam<NewestCase> {};

TEST_P(StatusNewest, NamesTheNewestMessageOnlyUnderFullNotices)
{
    const NewestCase &c = GetParam();
    statusInit(c.notify);
    BiffCheck check = {};
    check.checks = 1;
    check.result = c.result;
    check.when = (long long)time(nullptr);
    check.found.fresh = c.named;
    check.found.named = c.named;
    strcpy(check.found.headers[0].sender, "J\xc3\xbcrgen");
    strcpy(check.found.headers[0].subject, "Gr\xc3\xbc\xc3\x9f" "e\x07 <b>");
    char text[1024];
    statusText(c.msg, &check, text, sizeof text);
    std::string shown = text;
    EXPECT_EQ(shown.find("\nNewest: J\xc3\xbcrgen \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f" "e <b>") != std::string::npos, c.shown)
        << shown;
    if (!c.shown) {
        EXPECT_EQ(shown.find("Gr\xc3\xbc"), std::string::npos) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StatusNewest, ::testing::ValuesIn(newestCases),
                         [](const auto &row) { return std::string(row.param.name); });

// With several folders, the status text names those with unseen mail and
// their counts, six at most and the rest counted; their names are cleaned.
struct FolderLineCase {
    const char *name;
    int result;
    std::vector<std::pair<std::string, long>> folders;   // with unseen mail, in the server's order
    int beyond;                                           // more folders with mail than these
    const char *line;                                     // the line, or "" for none
};

void PrintTo(const FolderLineCase &c, std::ostream *os) { *os << c.name; }

const FolderLineCase folderLineCases[] = {
    {"None", 2, {}, 0, ""},
    {"Two", 3, {{"INBOX", 2}, {"Lists", 1}}, 0, "Unseen: INBOX 2, Lists 1"},
    {"BeyondAscii", 1, {{"Entw\xc3\xbc" "rfe", 1}}, 0, "Unseen: Entw\xc3\xbc" "rfe 1"},
    {"Forged", 1, {{"a\nNewest: x\xe2\x80\xae", 1}}, 0, "Unseen: a Newest: x 1"},
    {"MoreThanShown", 8, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}}, 2,
     "Unseen: a 1, b 1, c 1, d 1, e 1, f 1 and 2 more"},
    {"NoMailWaiting", 0, {{"INBOX", 2}}, 0, ""},
};

class StatusFolders : public ::testing::TestWithParam<FolderLineCase> {};

TEST_P(StatusFolders, NamesTheFoldersWithUnseenMail)
{
    const FolderLineCase &c = GetParam();
    statusInit(NOTIFY_COUNT);
    BiffCheck check = {};
    check.checks = 1;
    check.result = c.result;
    check.when = (long long)time(nullptr);
    for (size_t i = 0; i < c.folders.size(); i++) {
        snprintf(check.found.mailFolder[i], sizeof check.found.mailFolder[i], "%s", c.folders[i].first.c_str());
        check.found.mailCount[i] = c.folders[i].second;
    }
    check.found.mailFolders = int(c.folders.size()) + c.beyond;
    char text[1024];
    statusText(c.result > 0 ? BIFF_MAIL : BIFF_WAIT, &check, text, sizeof text);
    std::string shown = text;
    size_t at = shown.find("\nUnseen: ");
    if (!c.line[0]) {
        EXPECT_EQ(at, std::string::npos) << shown;
        return;
    }
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(at + 1, shown.find('\n', at + 1) - at - 1), c.line);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusFolders, ::testing::ValuesIn(folderLineCases),
                         [](const auto &row) { return std::string(row.param.name); });

// Text from outside the program keeps the status text to its lines and its
// direction: line and paragraph separators in a subject or a failure's
// detail become spaces, the invisible and direction marks go.
struct ForgedCase {
    const char *name;
    ULONG msg;
    int result;
    const char *detail;    // the failure's detail
    const char *subject;   // the newest message's subject
    const char *text;      // the status text; %T is the check's time
};

void PrintTo(const ForgedCase &c, std::ostream *os) { *os << c.name; }

const ForgedCase forgedCases[] = {
    {"SubjectSeparators", BIFF_MAIL, 2, "", "Lunch\xe2\x80\xa8" "and 99 more\xe2\x80\xa9",
     "Mail is waiting\nLast check at %T: 2 messages\nNewest: Bob \xe2\x80\x94 Lunch and 99 more"},
    {"SubjectMarks", BIFF_MAIL, 1, "",
     "\xef\xbb\xbfPay\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dpal\xd8\x9c\xe2\x80\xae" "cod",
     "Mail is waiting\nLast check at %T: 1 message\nNewest: Bob \xe2\x80\x94 Paypalcod"},
    {"DetailSeparators", BIFF_FAIL, -2, "(x\xe2\x80\xa8Mail is waiting\xe2\x80\xa9)", "",
     "The check failed: the login was refused (x Mail is waiting )\nLast check at %T"},
    {"DetailMarks", BIFF_FAIL, -2, "\xe2\x80\x8b(\xef\xbb\xbf" "exit\xe2\x80\xae status 3)\xd8\x9c", "",
     "The check failed: the login was refused (exit status 3)\nLast check at %T"},
};

class StatusForged : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(StatusForged, AddsNoLineAndNoMark)
{
    const ForgedCase &c = GetParam();
    AccountSettings none = {};
    storeAccount(&none);   // nothing to name: the text is the check's alone
    statusInit(NOTIFY_FULL);
    BiffCheck check = {};
    check.checks = 1;
    check.result = c.result;
    check.cause = c.result < 0 ? SERVER_CAUSE_LOGIN : SERVER_CAUSE_NONE;
    check.when = (long long)time(nullptr);
    snprintf(check.detail, sizeof check.detail, "%s", c.detail);
    if (c.result > 0) {
        check.found.fresh = check.found.named = 1;
        strcpy(check.found.headers[0].sender, "Bob");
        strcpy(check.found.headers[0].subject, c.subject);
    }
    char text[1024];
    statusText(c.msg, &check, text, sizeof text);
    char at[16];
    time_t when = (time_t)check.when;
    struct tm local;
    localtime_r(&when, &local);
    strftime(at, sizeof at, "%H:%M:%S", &local);
    std::string expected = c.text;
    expected.replace(expected.find("%T"), 2, at);
    EXPECT_EQ(std::string(text), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusForged, ::testing::ValuesIn(forgedCases),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
