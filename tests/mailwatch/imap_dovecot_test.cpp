// The IMAP session against a real server: a private Dovecot on loopback. The
// session's steps run over its clear-text IMAP port; a second client marks
// messages seen and reads the flags back.
#include "mailwatch/imapsession.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class ImapDovecot : public testing::Test {
protected:
    PrivateDovecot server;
    void SetUp() override { ASSERT_TRUE(dovecotStart(&server, "alice", "secret")); }
    void TearDown() override { dovecotStop(&server); }
    int count(const char *mailbox = "INBOX")
    {
        return imapPlainSession(server.imapPort, "alice", "secret", mailbox);
    }
    std::string other(const std::vector<std::string> &commands)
    {
        std::vector<std::string> all = {"LOGIN alice secret"};
        all.insert(all.end(), commands.begin(), commands.end());
        all.push_back("LOGOUT");
        return imapRawSession(server.imapPort, all);
    }
};

TEST_F(ImapDovecot, CountsUnseenMessages)
{
    EXPECT_EQ(count(), 0);
    dovecotDeliver(&server, 1);
    EXPECT_EQ(count(), 1);
    dovecotDeliver(&server, 2);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(count(), 3);
}

TEST_F(ImapDovecot, MessageSeenElsewhereLeavesTheCount)
{
    dovecotDeliver(&server, 3);
    EXPECT_EQ(count(), 3);
    std::string answer = other({"SELECT INBOX", "STORE 2 +FLAGS (\\Seen)"});
    ASSERT_NE(answer.find("z3 OK"), std::string::npos) << answer;
    EXPECT_EQ(count(), 2);
    other({"SELECT INBOX", "STORE 1:3 +FLAGS (\\Seen)"});
    EXPECT_EQ(count(), 0);
}

// Flags, \Recent included, read by a client that itself changes nothing.
// The SELECT that flags message 2 takes \Recent from the first three, so
// two more are delivered after it: they stay recent only while every later
// session opens the mailbox read-only.
TEST_F(ImapDovecot, ExamineLeavesEveryFlag)
{
    dovecotDeliver(&server, 3);
    other({"SELECT INBOX", "STORE 2 +FLAGS (\\Flagged)"});
    dovecotDeliver(&server, 2);
    const std::vector<std::string> look = {"EXAMINE INBOX", "FETCH 1:* (FLAGS)"};
    std::map<int, std::set<std::string>> before = fetchedFlags(other(look));
    ASSERT_EQ(before.size(), 5u);
    EXPECT_TRUE(before[2].count("\\Flagged"));
    for (int message = 1; message <= 5; message++) {
        EXPECT_EQ(before[message].count("\\Recent"), message > 3 ? 1u : 0u) << message;
        EXPECT_FALSE(before[message].count("\\Seen")) << message;
    }
    EXPECT_EQ(count(), 5);
    EXPECT_EQ(count(), 5);
    EXPECT_EQ(fetchedFlags(other(look)), before);
}

// Deliveries and a message read elsewhere reach a session waiting in IDLE,
// and it counts again on the same connection.
TEST_F(ImapDovecot, IdleSeesDeliveryAndMailReadElsewhere)
{
    ImapSession session;
    ASSERT_EQ(imapPlainOpen(server.imapPort, "alice", "secret", &session), 0);
    ASSERT_TRUE(session.caps & IMAP_CAP_IDLE);
    std::thread deliver([this] { dovecotDeliver(&server, 1); });
    EXPECT_EQ(imapIdle(&session, -1, 20000), IMAP_IDLE_NOTICE);
    deliver.join();
    EXPECT_EQ(imapUnseen(&session), 1);
    std::thread read([this] { other({"SELECT INBOX", "STORE 1 +FLAGS (\\Seen)"}); });
    EXPECT_EQ(imapIdle(&session, -1, 20000), IMAP_IDLE_NOTICE);
    read.join();
    EXPECT_EQ(imapUnseen(&session), 0);
    imapClose(&session);
}

TEST_F(ImapDovecot, WrongPasswordGivesMinusTwo)
{
    dovecotDeliver(&server, 1);
    EXPECT_EQ(imapPlainSession(server.imapPort, "alice", "wrong", "INBOX"), -2);
    EXPECT_EQ(imapPlainSession(server.imapPort, "bob", "secret", "INBOX"), -2);
    EXPECT_EQ(count(), 1);
}

TEST_F(ImapDovecot, MissingMailboxGivesMinusThree)
{
    EXPECT_EQ(count("Nowhere"), -3);
}

}  // namespace
