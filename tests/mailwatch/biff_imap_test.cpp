// The worker over IMAP with IDLE, against a private Dovecot with TLS: the
// server's notices move the hamster without a click, in every state, and a
// stop ends the worker in the middle of IDLE.
#include "mailwatch/biff.h"
#include "platform/win.h"
#include "settings/account.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

// The window the worker posts its states to: one of the test's own.
static HWND hwndBiff;

namespace {

struct State {
    ULONG msg;
    ULONG mp1;
    bool operator==(const State &o) const { return msg == o.msg && mp1 == o.mp1; }
};

void PrintTo(const State &s, std::ostream *os) { *os << "message " << s.msg << "(" << s.mp1 << ")"; }

const State WAIT = {BIFF_WAIT, 0};
const State POLL = {BIFF_POLL, 0};

class BiffImap : public testing::Test {
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    PrivateDovecot server;
    StdoutCapture out;

    void SetUp() override {
        alarm(120);
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        hwndBiff = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "biff test", 0, 0, 0, 80, 64, NULLHANDLE,
                                   HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(hwndBiff, 0u);
        AccountSettings a = {};
        setAccountText(a.host, ("imaps://localhost:" + std::to_string(server.imapsPort)).c_str());
        setAccountText(a.user, "alice");
        setAccountText(a.password, "secret");
        a.interval = 3600;
        storeAccount(&a);
    }
    void TearDown() override {
        WinDestroyWindow(hwndBiff);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        dovecotStop(&server);
    }
    State nextState() {
        QMSG qmsg;
        WinGetMsg(hab, &qmsg, 0, 0, 0);
        return {qmsg.msg, (ULONG)qmsg.mp1};
    }
    int count(const std::string &line) {
        auto lines = out.lines();
        return (int)std::count(lines.begin(), lines.end(), line);
    }
    void wakeUntilCheck() {
        while (count("biff Poll") < 1) {
            biffWake();
            usleep(20000);
        }
    }
    void markAllSeen() {
        imapRawSession(server.imapPort, {"LOGIN alice secret", "SELECT INBOX", "STORE 1:* +FLAGS (\\Seen)",
                                         "LOGOUT"});
    }
};

// No click after the first: a delivery brings MAIL, mail read by another
// client takes it away again, and each is counted on the one connection.
TEST_F(BiffImap, ServerNoticesMoveTheStateWithoutAClick)
{
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    wakeUntilCheck();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    dovecotDeliver(&server, 2);
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_MAIL, 2}));
    markAllSeen();
    State s = nextState();
    EXPECT_EQ(s, POLL);
    s = nextState();
    // The two flag changes may come as one notice or as two.
    if (s == (State{BIFF_MAIL, 1})) {
        EXPECT_EQ(nextState(), POLL);
        s = nextState();
    }
    EXPECT_EQ(s, WAIT);
    biffStop();
    EXPECT_EQ(count("biff Done"), 1);
    EXPECT_EQ(count("biff Stat -1"), 0);
}

// A stop in IDLE ends the worker at once: the wait is one poll that the
// stop's post wakes.
TEST_F(BiffImap, StopInIdleEndsTheWorker)
{
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    wakeUntilCheck();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    while (count("biff Wait") < 2) usleep(2000);
    biffStop();
    EXPECT_EQ(out.lines().back(), "biff Done");
}

}  // namespace
