// The POP3 session against a real server: a private Dovecot on loopback.
#include "mailwatch/pop3.h"
#include "tests/mailwatch/dovecot.h"

#include <gtest/gtest.h>

namespace {

class Pop3Dovecot : public testing::Test {
protected:
    PrivateDovecot server;
    std::string host;
    void SetUp() override {
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret"));
        host = dovecotHost(&server);
    }
    void TearDown() override { dovecotStop(&server); }
};

// A check only counts: the messages stay, so the next check counts them again.
TEST_F(Pop3Dovecot, CountsWhatWasDeliveredBetweenChecks)
{
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), 0);
    dovecotDeliver(&server, 1);
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), 1);
    dovecotDeliver(&server, 2);
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), 3);
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), 3);
}

TEST_F(Pop3Dovecot, WrongPasswordGivesMinusTwo)
{
    dovecotDeliver(&server, 3);
    EXPECT_EQ(popCheck(host.c_str(), "alice", "wrong"), -2);
    EXPECT_EQ(popCheck(host.c_str(), "bob", "secret"), -2);
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), 3);
}

TEST_F(Pop3Dovecot, NamedHostWithPortReachesIt)
{
    std::string named = "localhost:" + std::to_string(server.port);
    EXPECT_EQ(popCheck(named.c_str(), "alice", "secret"), 0);
}

}  // namespace
