// The worker over IMAP with IDLE, against a private Dovecot with TLS: the
// server's notices move the hamster without a click, in every state, and a
// stop ends the worker in the middle of IDLE.
#include "tests/mailwatch/biff_fixture.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"

#include <cstdlib>
#include <string>

namespace {

class BiffImap : public BiffFixture {
protected:
    PrivateDovecot server;

    void SetUp() override
    {
        alarm(120);
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        BiffFixture::SetUp();
        if (HasFatalFailure()) return;
        setAccount("imaps://localhost:" + std::to_string(server.imapsPort), 3600);
    }
    void TearDown() override
    {
        BiffFixture::TearDown();
        dovecotStop(&server);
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
    wakeUntilCheck(1);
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
    wakeUntilCheck(1);
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    while (count("biff Wait") < 2) usleep(2000);
    biffStop();
    EXPECT_EQ(out.lines().back(), "biff Done");
}

}  // namespace
