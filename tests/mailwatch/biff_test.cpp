// The worker: its diagnostic lines, the state messages it posts, and how it
// answers wakes and stops, with checks against a scripted server.
#include "mailwatch/line.h"
#include "platform/dos.h"
#include "platform/testing/faults.h"
#include "tests/mailwatch/biff_fixture.h"
#include "tests/mailwatch/certificates.h"
#include "tests/mailwatch/scripted_server.h"

#include <cstdlib>
#include <filesystem>

namespace {

const char *const GREETING = "+OK POP3 ready\r\n";
const char *const OK = "+OK\r\n";
// The worker asks for unique ids after STAT: a server without them refuses.
const char *const NO_UIDL = "-ERR unknown command\r\n";

class Biff : public BiffFixture {
protected:
    // A worker that never comes back ends the test process instead of
    // holding it until the test runner gives up.
    void SetUp() override
    {
        alarm(60);
        BiffFixture::SetUp();
    }
};

/* Start, wake, report */

TEST_F(Biff, FirstStateIsWaitAndAWakeStartsOneCheck)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 0 0\r\n", NO_UIDL, OK});
    setAccount(serverHost(&server), 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    awaitLine("biff Wait", 2);
    biffStop();
    EXPECT_EQ(remainingStates(), std::vector<State>{});
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"biff Wait", "biff Poll", "biff Stat 0",
                                                     "biff Wait", "biff Done"}));
    EXPECT_EQ(serverFinish(&server), "USER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\nQUIT\r\n");
}

struct ResultCase {
    const char *name;
    std::vector<std::string> replies;   // the server's script; empty: nothing listens
    int result;                         // the check's result, as "biff Stat" shows it
    State state;                        // the message that reports it
    std::vector<std::string> cause;     // the line naming why it failed, if it did
};

void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }

class BiffReport : public Biff, public testing::WithParamInterface<ResultCase> {};

TEST_P(BiffReport, PostsTheResultInTheLow16BitsOfMp1)
{
    const ResultCase &c = GetParam();
    ScriptedServer server;
    serverStart(&server, c.replies);
    setAccount(c.replies.empty() ? "127.0.0.1:" + std::to_string(closedPort()) : serverHost(&server),
               3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), c.state);
    awaitLine("biff Wait", 2);
    biffStop();
    std::vector<std::string> lines = {"biff Wait", "biff Poll"};
    lines.insert(lines.end(), c.cause.begin(), c.cause.end());
    // Without unique ids, mail at the first check is new, as it always was.
    if (c.result > 0) lines.push_back("new mail: " + std::to_string(c.result) + " new, 0 named");
    lines.insert(lines.end(), {"biff Stat " + std::to_string(c.result), "biff Wait", "biff Done"});
    EXPECT_EQ(out.lines(), lines);
    serverFinish(&server);
}

INSTANTIATE_TEST_SUITE_P(Results, BiffReport, testing::Values(
    ResultCase{"mail", {GREETING, OK, OK, "+OK 3 120\r\n", NO_UIDL, OK}, 3, {BIFF_MAIL, 3}},
    ResultCase{"count70000", {GREETING, OK, OK, "+OK 70000 1\r\n", NO_UIDL, OK}, 70000, {BIFF_MAIL, 4464}},
    ResultCase{"nothingListening", {}, -1, {BIFF_FAIL, 0xFFFF},
               {"biff Cause the connection was refused"}},
    ResultCase{"passRefused", {GREETING, OK, "-ERR\r\n"}, -2, {BIFF_FAIL, 0xFFFE},
               {"biff Cause the login was refused"}},
    ResultCase{"statWithoutCount", {GREETING, OK, OK, "+OK\r\n"}, -3, {BIFF_FAIL, 0xFFFD},
               {"biff Cause the server gave no message count"}}),
    [](const testing::TestParamInfo<ResultCase> &p) { return std::string(p.param.name); });

// A server that cannot prove who it is fails the check before the login, and
// the line before the result says why. The certificates are the test's own;
// its CA, which did not sign the server's, is the only one trusted.
TEST_F(Biff, UntrustedServerIsNamedBeforeTheResult)
{
    char dir[] = "/tmp/pollnap-biff-tls-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_TRUE(makeCertificates(dir));
    setenv("SSL_CERT_FILE", (std::string(dir) + "/ca.pem").c_str(), 1);
    ScriptedServer server;
    server.certificate = std::string(dir) + "/selfsigned.pem";
    server.key = std::string(dir) + "/selfsigned.key";
    serverStart(&server, {TLS, GREETING, OK, OK, "+OK 3 120\r\n", NO_UIDL, OK});
    setAccount("pop3s://localhost:" + std::to_string(server.port), 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_FAIL, 0xFFFF}));
    awaitLine("biff Wait", 2);
    biffStop();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"biff Wait", "biff Poll",
                                                     "biff Cause the server's certificate is not trusted",
                                                     "biff Stat -1", "biff Wait", "biff Done"}));
    serverFinish(&server);
    EXPECT_EQ(server.wire.find("secret"), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Over IMAP a failure is tried again after a back-off (the first of one
// second) only when it may mend by itself; one that needs the user (a
// server that cannot prove who it is, a refused login, a server that
// breaks the protocol) waits for a click, as over POP3.
struct RetryCase {
    const char *name;
    const char *certificate;            // the server's; null: nothing listens
    std::vector<std::string> replies;
    bool retried;
};

void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class BiffImapRetry : public Biff, public testing::WithParamInterface<RetryCase> {};

TEST_P(BiffImapRetry, RetriesOnlyWhatMayMend)
{
    const RetryCase &c = GetParam();
    char dir[] = "/tmp/pollnap-biff-retry-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_TRUE(makeCertificates(dir));
    setenv("SSL_CERT_FILE", (std::string(dir) + "/ca.pem").c_str(), 1);
    lineSetTimeout(2000);
    ScriptedServer server;
    int port = closedPort();
    if (c.certificate) {
        server.certificate = std::string(dir) + "/" + c.certificate + ".pem";
        server.key = std::string(dir) + "/" + c.certificate + ".key";
        serverStart(&server, c.replies, false, 3);
        port = server.port;
    }
    setAccount("imaps://localhost:" + std::to_string(port), 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    awaitLine("biff Wait", 2);
    usleep(2500 * 1000);   // the first back-off is one second
    EXPECT_EQ(count("biff Poll") > 1, c.retried) << out.text();
    biffStop();
    if (c.certificate) serverFinish(&server);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

const char *const IMAP_GREETING = "* OK ready\r\n";
const char *const IMAP_CAPS = "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR IDLE\r\na1 OK\r\n";

INSTANTIATE_TEST_SUITE_P(Causes, BiffImapRetry, testing::Values(
    RetryCase{"connectionRefused", nullptr, {}, true},
    RetryCase{"closedByTheServer", "good", {TLS, IMAP_GREETING, HANGUP}, true},
    RetryCase{"untrustedCertificate", "selfsigned", {TLS, IMAP_GREETING, IMAP_CAPS}, false},
    RetryCase{"certificateForAnotherName", "wrongname", {TLS, IMAP_GREETING, IMAP_CAPS}, false},
    RetryCase{"loginRefused", "good", {TLS, IMAP_GREETING, IMAP_CAPS, "a2 NO [AUTHENTICATIONFAILED] no\r\n"},
              false},
    RetryCase{"preauthAfterTheGreeting", "good", {TLS, IMAP_GREETING, "* PREAUTH now\r\n" + std::string(IMAP_CAPS)},
              false}),
    [](const testing::TestParamInfo<RetryCase> &p) { return std::string(p.param.name); });

// Several wakes during a check make one more check, at once: the event is
// reset before a check, never after it. After mail the worker waits for a
// wake however short the interval, and the next wake checks again. The
// server holds the first check until the wakes are in.
TEST_F(Biff, SeveralWakesDuringACheckGiveOneMoreAndMailWaitsForTheNext)
{
    ScriptedServer first, second;
    serverStart(&first, {GREETING, OK, OK, "+OK 2 100\r\n", NO_UIDL, OK}, false, 2);
    serverStart(&second, {GREETING, OK, OK, "+OK 0 0\r\n", NO_UIDL, OK});
    setAccount(serverHost(&first), 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    first.hold = true;
    biffWake();
    while (!first.accepted) usleep(1000);
    biffWake();
    biffWake();
    biffWake();
    setAccount(serverHost(&first), 1);   // a timed wait would end within a second
    first.hold = false;
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_MAIL, 2}));
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_MAIL, 2}));
    awaitLine("biff Wait", 3);
    usleep(1500000);
    EXPECT_EQ(count("biff Poll"), 2);
    setAccount(serverHost(&second), 1);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    biffStop();
    std::string dialogue = "USER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\nQUIT\r\n";
    EXPECT_EQ(serverFinish(&first), dialogue + dialogue);
    EXPECT_EQ(serverFinish(&second), dialogue);
}

// Wakes that come while the check waits for a silent server are kept for
// after it: the failed check is followed by one more at once, and after
// that failure the worker waits for a new wake.
TEST_F(Biff, WakesDuringAFailingCheckGiveOneMoreCheck)
{
    lineSetTimeout(500);
    ScriptedServer server;
    serverStart(&server, {SILENT}, false, 2);
    setAccount(serverHost(&server), 1);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    while (!server.accepted) usleep(1000);
    biffWake();
    biffWake();
    EXPECT_EQ(nextState(), (State{BIFF_FAIL, 0xFFFF}));
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_FAIL, 0xFFFF}));
    awaitLine("biff Wait", 3);
    usleep(1500000);
    biffStop();
    EXPECT_EQ(remainingStates(), std::vector<State>{});
    std::vector<std::string> check = {"biff Poll", "biff Cause the server did not answer", "biff Stat -1",
                                      "biff Wait"};
    std::vector<std::string> lines = {"biff Wait"};
    lines.insert(lines.end(), check.begin(), check.end());
    lines.insert(lines.end(), check.begin(), check.end());
    lines.push_back("biff Done");
    EXPECT_EQ(out.lines(), lines);
    serverFinish(&server);
}

// The wait under way keeps the time-out it began with; a check without mail
// reads the interval anew, and the next check comes by itself.
TEST_F(Biff, ChangedIntervalAppliesAfterACheckWithoutMail)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 0 0\r\n", NO_UIDL, OK}, false, 2);
    setAccount(serverHost(&server), 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    setAccount(serverHost(&server), 1);
    usleep(1500000);
    EXPECT_EQ(count("biff Poll"), 0);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    biffStop();
    std::string dialogue = "USER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\nQUIT\r\n";
    EXPECT_EQ(serverFinish(&server), dialogue + dialogue);
}

// A negative interval (a hand-edited profile can hold one) waits the longest
// interval there is, not one second: no check comes by itself, and a wake
// still checks.
class BiffNegativeInterval : public Biff, public testing::WithParamInterface<LONG> {};

TEST_P(BiffNegativeInterval, WaitsForAWakeInsteadOfCheckingEverySecond)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 0 0\r\n", NO_UIDL, OK});
    setAccount(serverHost(&server), GetParam());
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    awaitLine("biff Wait", 1);
    usleep(1500000);
    EXPECT_EQ(count("biff Poll"), 0);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    biffStop();
    EXPECT_EQ(serverFinish(&server), "USER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\nQUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(Intervals, BiffNegativeInterval, testing::Values(-1, -2147483647 - 1));

/* Stop */

TEST_F(Biff, StopWhileWaitingEndsTheWorker)
{
    setAccount("127.0.0.1:1", 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    awaitLine("biff Wait", 1);
    biffStop();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"biff Wait", "biff Done"}));
    EXPECT_EQ(remainingStates(), std::vector<State>{});
}

// With the full minute of time-out the check would outlast biffStop's five
// seconds; the stop aborts it, so the worker has ended when biffStop returns,
// without writing or posting a result.
TEST_F(Biff, StopWhileACheckHangsOnASilentServerEndsTheWorker)
{
    ScriptedServer server;
    serverStart(&server, {SILENT});
    setAccount(serverHost(&server), 3600);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    while (!server.accepted) usleep(1000);
    biffStop();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"biff Wait", "biff Poll", "biff Done"}));
    EXPECT_EQ(remainingStates(), std::vector<State>{});
    EXPECT_EQ(serverFinish(&server), "");
}

TEST_F(Biff, WakeAndStopWithoutAWorkerDoNothing)
{
    biffWake();
    biffStop();
    EXPECT_EQ(out.lines(), std::vector<std::string>{});
}

/* Start failures */

TEST_F(Biff, EventThatCannotBeMadeGivesZero)
{
    PlatformSetFault("DosCreateEventSem");
    EXPECT_EQ(biffStart(hwndBiff), 0);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"biffStart - failed to create event semaphore"});
}

// The event made for the worker is closed again: a wake posts nothing, and
// the next event made gets a new handle while that one is gone.
TEST_F(Biff, ThreadThatCannotStartGivesZeroAndClosesTheEvent)
{
    PlatformSetFault("beginThread");
    HEV before = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &before, 0, FALSE), NO_ERROR);
    EXPECT_EQ(biffStart(hwndBiff), 0);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"biffStart - failed to start biff thread"});
    HEV workers = before + 1;   // handles are numbered in the order they are made
    EXPECT_EQ(DosPostEventSem(workers), ERROR_INVALID_HANDLE);
    biffWake();
    biffStop();
    EXPECT_EQ(out.lines(), std::vector<std::string>{"biffStart - failed to start biff thread"});
    DosCloseEventSem(before);
}

}  // namespace
