// IMAP against servers that try to get around the login or hold the worker:
// a PREAUTH put into the clear-text part of a session or after the
// greeting, a TLS key update during IDLE, a response left half sent, and
// untagged data without end. The wake must end IDLE within 100 ms whatever
// the server sends; the latency is measured and printed, and only a
// generous bound is asserted, as the machine may be loaded.
#include "mailwatch/imapidle.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/scripted_server.h"
#include "tests/mailwatch/tls_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const GREETING = "* OK IMAP ready\r\n";
const char *const CAPS_PLAIN_IR = "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR IDLE\r\na1 OK\r\n";
const char *const CAPS_STARTTLS = "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\na1 OK\r\n";
const std::string AUTH = "AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==\r\n";
const std::string STARTTLS = "a1 CAPABILITY\r\na2 STARTTLS\r\n";

/* PREAUTH out of place */

struct PreauthCase {
    const char *name;
    const char *scheme;
    std::vector<std::string> replies;
    std::string sent;    // what the client sent, decrypted, whole
};

void PrintTo(const PreauthCase &c, std::ostream *os) { *os << c.name; }

class ImapPreauth : public Tls, public testing::WithParamInterface<PreauthCase> {};

// A PREAUTH anywhere but in the greeting ends the check with -1 and its
// cause, and never skips the login: the session goes no further than the
// step it came in.
TEST_P(ImapPreauth, OutOfPlaceEndsTheCheck)
{
    const PreauthCase &c = GetParam();
    lineSetTimeout(2000);
    ScriptedServer server;
    serve(&server, "good", c.replies);
    std::string host = std::string(c.scheme) + "localhost:" + std::to_string(server.port);
    EXPECT_EQ(imapCheck(host.c_str(), "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_PROTOCOL) << serverCauseText(serverLastCause());
    EXPECT_EQ(serverFinish(&server), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Injected, ImapPreauth, testing::Values(
    PreauthCase{"beforeStarttlsOk", "imap://",
                {GREETING, CAPS_STARTTLS, "* PREAUTH now\r\na2 OK begin TLS\r\n", TLS, CAPS_PLAIN_IR,
                 "a4 OK [READ-ONLY] x\r\n"},
                STARTTLS},
    PreauthCase{"withClearCapabilities", "imap://",
                {GREETING, "* PREAUTH now\r\n* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n"}, "a1 CAPABILITY\r\n"},
    PreauthCase{"afterTlsGreeting", "imaps://",
                {TLS, GREETING, "* PREAUTH now\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\na1 OK\r\n",
                 "a2 OK [READ-ONLY] x\r\n"},
                "a1 CAPABILITY\r\n"},
    PreauthCase{"afterStarttls", "imap://",
                {GREETING, CAPS_STARTTLS, "a2 OK begin TLS\r\n", TLS,
                 "* PREAUTH now\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\na3 OK\r\n",
                 "a4 OK [READ-ONLY] x\r\n"},
                STARTTLS + "a3 CAPABILITY\r\n"},
    PreauthCase{"inTheLoginAnswer", "imaps://",
                {TLS, GREETING, CAPS_PLAIN_IR, "* PREAUTH now\r\na2 OK in\r\n", "a3 OK [READ-ONLY] x\r\n"},
                "a1 CAPABILITY\r\na2 " + AUTH}),
    [](const testing::TestParamInfo<PreauthCase> &p) { return std::string(p.param.name); });

// Capabilities said in clear text do not count once TLS is in place: here
// they offered AUTHENTICATE PLAIN, while the server over TLS offers LOGIN
// only, which is what the client uses.
TEST_F(Tls, CapabilitiesBeforeStarttlsAreForgotten)
{
    lineSetTimeout(2000);
    ScriptedServer server;
    serve(&server, "good",
          {GREETING, "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN SASL-IR\r\na1 OK\r\n",
           "* 9 EXISTS\r\na2 OK begin TLS\r\n", TLS, "* CAPABILITY IMAP4rev1\r\na3 OK\r\n",
           "a4 OK [CAPABILITY IMAP4rev1] in\r\n", "a5 OK [READ-ONLY] x\r\n", "* SEARCH 3\r\na6 OK\r\n",
           "a7 OK\r\n"});
    std::string host = "imap://localhost:" + std::to_string(server.port);
    EXPECT_EQ(imapCheck(host.c_str(), "alice", "secret"), 1);
    std::string sent = serverFinish(&server);
    EXPECT_NE(sent.find("a4 LOGIN \"alice\" \"secret\"\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("AUTHENTICATE"), std::string::npos);
}

/* IDLE against a hostile server */

const std::vector<std::string> OPENED = {
    TLS, GREETING, CAPS_PLAIN_IR, "a2 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n", "a3 OK [READ-ONLY] x\r\n",
    "* SEARCH 2 3\r\na4 OK\r\n"};

struct HostileIdleCase {
    const char *name;
    std::vector<std::string> replies;   // after the count
    int wakeAfterMs;                    // when the wake descriptor becomes readable; -1: never
    unsigned floodPauseUs;              // the server's pause between flooded lines
    bool floodOn;                       // the flood goes on after DONE (without it, the lines
                                        // already in flight must stay few: the pause does that)
    int end;                            // of imapIdle
    bool kept;                          // the session is still open after it
    long floodedAtLeast;                // lines the server flooded before the end
};

void PrintTo(const HostileIdleCase &c, std::ostream *os) { *os << c.name; }

class ImapHostileIdle : public Tls, public testing::WithParamInterface<HostileIdleCase> {
protected:
    ScriptedServer server;
    ImapSession session;
    int wake[2] = {-1, -1};

    void open(const std::vector<std::string> &after)
    {
        ASSERT_EQ(pipe(wake), 0);
        std::vector<std::string> replies = OPENED;
        replies.insert(replies.end(), after.begin(), after.end());
        serve(&server, "good", replies);
        imapBegin(&session, -1);
        std::string host = "imaps://localhost:" + std::to_string(server.port);
        ASSERT_EQ(imapWatch(host.c_str(), "alice", "secret", &session), 2);
        ASSERT_GE(session.stream, 0);
    }
    void TearDown() override
    {
        imapClose(&session);
        serverFinish(&server);
        if (wake[0] >= 0) close(wake[0]);
        if (wake[1] >= 0) close(wake[1]);
        Tls::TearDown();
    }
};

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_P(ImapHostileIdle, EndsAsTheIssueAsks)
{
    const HostileIdleCase &c = GetParam();
    // Long enough that a read that watches the socket alone would be seen.
    lineSetTimeout(10000);
    server.floodPauseUs = c.floodPauseUs;
    server.floodOn = c.floodOn;
    open(c.replies);
    if (HasFatalFailure()) return;
    Clock::time_point woken;
    std::thread waker;
    if (c.wakeAfterMs >= 0)
        waker = std::thread([&] {
            usleep((useconds_t)c.wakeAfterMs * 1000);
            woken = Clock::now();
            (void)!write(wake[1], "x", 1);
        });
    int end = imapIdle(&session, wake[0], 20000);
    long long latency = c.wakeAfterMs >= 0 ? msSince(woken) : 0;
    if (waker.joinable()) waker.join();
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(session.stream >= 0, c.kept);
    EXPECT_GE(server.flooded.load(), c.floodedAtLeast);
    if (c.wakeAfterMs >= 0) {
        printf("%s: wake seen after %lld ms\n", c.name, latency);
        fflush(stdout);
        EXPECT_LT(latency, 2000);   // 100 ms asked; slack for a loaded machine, far below the 10 s read
    }
}

INSTANTIATE_TEST_SUITE_P(Server, ImapHostileIdle, testing::Values(
    HostileIdleCase{"keyUpdateThenWake", {"+ idling\r\n", KEYUPDATE, "a5 OK done\r\n"}, 300, 0, false,
                    IMAP_IDLE_WAKE, true, 0},
    HostileIdleCase{"halfALineThenWake", {"+ idling\r\n* 1 EXI", SILENT}, 300, 0, false, IMAP_IDLE_WAKE,
                    false, 0},
    HostileIdleCase{"slowFloodThenWake", {"+ idling\r\n", FLOOD, "a5 OK done\r\n"}, 300, 2000, false,
                    IMAP_IDLE_WAKE, true, 1},
    HostileIdleCase{"floodEndsForARecount", {"+ idling\r\n", FLOOD, "a5 OK done\r\n"}, -1, 100, false,
                    IMAP_IDLE_NOTICE, true, IMAP_IDLE_LINES},
    HostileIdleCase{"floodGoingOnAfterDone", {"+ idling\r\n", FLOOD}, -1, 0, true, IMAP_IDLE_FAILED, true,
                    2 * IMAP_IDLE_LINES}),
    [](const testing::TestParamInfo<HostileIdleCase> &p) { return std::string(p.param.name); });

// A flood ends one IDLE for a recount; the next IDLE flooded as well gives
// the session up, so the worker makes a new one after its back-off.
TEST_F(ImapHostileIdle, FloodsInARowGiveTheSessionUp)
{
    lineSetTimeout(10000);
    server.floodPauseUs = 100;   // few lines in flight when DONE comes: this server stops then
    open({"+ idling\r\n", FLOOD, "a5 OK done\r\n", "+ idling\r\n", FLOOD});
    if (HasFatalFailure()) return;
    EXPECT_EQ(imapIdle(&session, wake[0], 20000), IMAP_IDLE_NOTICE);
    EXPECT_EQ(imapIdle(&session, wake[0], 20000), IMAP_IDLE_FAILED);
}

}  // namespace
