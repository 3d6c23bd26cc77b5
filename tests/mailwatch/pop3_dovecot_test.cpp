// The POP3 session against a real server: a private Dovecot on loopback.
#include "mailwatch/pop3.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/dovecot.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// The same server with TLS: its private CA is trusted the way a user trusts
// one, through SSL_CERT_FILE (each case runs in a process of its own).
class Pop3DovecotTls : public testing::Test {
protected:
    PrivateDovecot server;
    std::string pop3s, stls;
    void SetUp() override {
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
        ASSERT_GT(server.tlsPort, 0);
        pop3s = "pop3s://127.0.0.1:" + std::to_string(server.tlsPort);
        stls = "pop3://localhost:" + std::to_string(server.port);
    }
    void TearDown() override { dovecotStop(&server); }
    void trustItsCa() { setenv("SSL_CERT_FILE", server.ca.c_str(), 1); }
};

TEST_F(Pop3DovecotTls, Pop3sAndStlsCountTheMessages)
{
    trustItsCa();
    EXPECT_EQ(popCheck(pop3s.c_str(), "alice", "secret"), 0);
    EXPECT_EQ(popCheck(stls.c_str(), "alice", "secret"), 0);
    dovecotDeliver(&server, 3);
    EXPECT_EQ(popCheck(pop3s.c_str(), "alice", "secret"), 3);
    EXPECT_EQ(popCheck(stls.c_str(), "alice", "secret"), 3);
    std::string byName = "pop3s://localhost:" + std::to_string(server.tlsPort);
    EXPECT_EQ(popCheck(byName.c_str(), "alice", "secret"), 3);
}

TEST_F(Pop3DovecotTls, WrongPasswordGivesMinusTwo)
{
    trustItsCa();
    dovecotDeliver(&server, 1);
    EXPECT_EQ(popCheck(pop3s.c_str(), "alice", "wrong"), -2);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_LOGIN);
    EXPECT_EQ(popCheck(stls.c_str(), "alice", "wrong"), -2);
    EXPECT_EQ(popCheck(pop3s.c_str(), "alice", "secret"), 1);
}

// Without its CA in the store the server cannot prove who it is.
TEST_F(Pop3DovecotTls, UntrustedWithoutItsCa)
{
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    EXPECT_EQ(popCheck(pop3s.c_str(), "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_TLS_UNTRUSTED);
    EXPECT_EQ(popCheck(stls.c_str(), "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_TLS_UNTRUSTED);
}

// A bare host on the STLS-capable port still logs in in clear text, as
// before: the server allows it here.
TEST_F(Pop3DovecotTls, BareHostStaysInClearText)
{
    std::string bare = "127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(popCheck(bare.c_str(), "alice", "secret"), 0);
}

}  // namespace
