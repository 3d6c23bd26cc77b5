// IMAP over TLS: imaps:// and imap:// with STARTTLS against the scripted
// server with a certificate the test trusts, and servers that fail to prove
// themselves, each of which must end the check before the login goes out.
// Then whole checks against a private Dovecot with TLS.
#include "mailwatch/imapmark.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"
#include "tests/mailwatch/scripted_server.h"
#include "tests/mailwatch/tls_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Untagged, and sent before the client has said anything. It names no capabilities, so the client
// has to ask for them with a1.
const char *const GREETING = "* OK IMAP ready\r\n";
// The a1 tag fits a CAPABILITY sent as the first command. After STARTTLS the question is asked
// again as a3, so the successful STARTTLS case spells out its own reply.
const char *const CAPS_PLAIN_IR = "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\na1 OK\r\n";
const char *const CAPS_STARTTLS = "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\na1 OK\r\n";
// Has no tag of its own because the number depends on what went before: a1 when the greeting
// already lists the capabilities, a2 over plain imaps, a4 after STARTTLS.
const std::string AUTH = "AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==\r\n";
const std::string STARTTLS = "a1 CAPABILITY\r\na2 STARTTLS\r\n";

struct TlsCase {
    const char *name;
    const char *certificate;            // what the server sends
    const char *scheme;                 // "imaps://" or "imap://"
    const char *server;                 // its name or address; the port is added
    // The position of TLS in the list tells the schemes apart: it comes first for imaps, and after
    // the reply to a2 for STARTTLS.
    std::vector<std::string> replies;
    // Zero or more is the number of unseen messages, a negative value a failure. The sign also
    // decides how strictly received is compared.
    int result;                         // of imapCheck
    int cause;                          // serverLastCause after it
    std::string received;               // what the client sent, decrypted; for failures
                                        // only the beginning in clear, if anything
    unsigned timeout = 5000;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of a dump of
// the struct's bytes.
void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one that comes with Tls.
class ImapTlsCheck : public Tls, public testing::WithParamInterface<TlsCase> {};

// Whatever happens, neither the user name nor the password crosses the wire
// in clear, in a LOGIN or in AUTHENTICATE's base64.
TEST_P(ImapTlsCheck, GivesResultAndCauseAndNeverSendsTheLoginInClear)
{
    const TlsCase &c = GetParam();
    // The setting belongs to no single connection, so every case sets its own; otherwise the 300
    // of a silent case could carry over to a later one.
    lineSetTimeout(c.timeout);
    ScriptedServer server;
    serve(&server, c.certificate, c.replies);
    std::string host = std::string(c.scheme) + c.server + ":" + std::to_string(server.port);
    EXPECT_EQ(imapCheck(host.c_str(), "alice", "secret"), c.result);
    EXPECT_EQ(serverLastCause(), c.cause) << serverCauseText(serverLastCause());
    std::string received = serverFinish(&server);
    // A successful check must match to the last byte, so an extra or missing command shows. A
    // failed one is compared only over the length of the expected text: 28 bytes for STARTTLS,
    // none for an empty string, where the result, the cause and the wire checks below have to
    // carry the case.
    if (c.result >= 0)
        EXPECT_EQ(received, c.received);
    else   // a server that takes no part in a handshake reads the client's hello in clear
        EXPECT_EQ(received.substr(0, c.received.size()), c.received);
    // These look at the raw bytes, not the decrypted text, so they hold for successful logins too,
    // where received does contain AUTH.
    EXPECT_EQ(server.wire.find("alice"), std::string::npos);
    EXPECT_EQ(server.wire.find("secret"), std::string::npos);
    // The start of AUTH's base64 argument. The two searches above would miss a login sent in this
    // form.
    EXPECT_EQ(server.wire.find("AGFsaWNl"), std::string::npos);
}

// The expected count is how many numbers the SEARCH reply lists: "2 3" gives 2, "4" gives 1.
// Capabilities in the greeting save the CAPABILITY command, so the login moves up to a1. After
// STARTTLS the client must ask again, because what it heard in clear doesn't count inside TLS.
INSTANTIATE_TEST_SUITE_P(Trusted, ImapTlsCheck, testing::Values(
    TlsCase{"imapsByName", "good", "imaps://", "localhost",
            {TLS, GREETING, CAPS_PLAIN_IR, "a2 OK [CAPABILITY IMAP4rev1] in\r\n", "a3 OK [READ-ONLY] x\r\n",
             "* SEARCH 2 3\r\na4 OK\r\n", "* BYE\r\na5 OK\r\n"},
            2, SERVER_CAUSE_NONE,
            "a1 CAPABILITY\r\na2 " + AUTH + "a3 EXAMINE \"INBOX\"\r\na4 SEARCH UNSEEN\r\na5 LOGOUT\r\n"},
    TlsCase{"imapsGreetingCarriesCapabilities", "good", "imaps://", "127.0.0.1",
            {TLS, "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n",
             "a1 OK [CAPABILITY IMAP4rev1] in\r\n", "a2 OK [READ-ONLY] x\r\n", "* SEARCH 4\r\na3 OK\r\n",
             "a4 OK\r\n"},
            1, SERVER_CAUSE_NONE,
            "a1 " + AUTH + "a2 EXAMINE \"INBOX\"\r\na3 SEARCH UNSEEN\r\na4 LOGOUT\r\n"},
    TlsCase{"starttlsByAddress", "good", "imap://", "127.0.0.1",
            {GREETING, CAPS_STARTTLS, "a2 OK begin TLS\r\n", TLS,
             "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\na3 OK\r\n", "a4 OK [CAPABILITY IMAP4rev1] in\r\n",
             "a5 OK [READ-ONLY] x\r\n", "* SEARCH 1 2 3\r\na6 OK\r\n", "a7 OK\r\n"},
            3, SERVER_CAUSE_NONE,
            STARTTLS + "a3 CAPABILITY\r\na4 " + AUTH + "a5 EXAMINE \"INBOX\"\r\na6 SEARCH UNSEEN\r\na7 LOGOUT\r\n"}),
    [](const testing::TestParamInfo<TlsCase> &p) { return std::string(p.param.name); });

// Goes on past the handshake to an accepted login, so a client that let a bad certificate pass
// would find a server willing to continue.
const std::vector<std::string> IMAPS_SCRIPT = {TLS, GREETING, CAPS_PLAIN_IR, "a2 OK in\r\n"};
const std::vector<std::string> STARTTLS_SCRIPT = {GREETING, CAPS_STARTTLS, "a2 OK begin TLS\r\n", TLS,
                                                  CAPS_PLAIN_IR, "a4 OK in\r\n"};

// The result is -1 throughout, so the cause is what tells these apart. In
// clearTextBehindStarttlsOk the certificate is good and the extra line behind the a2 reply is the
// only fault: clear text that arrives before the handshake must not be taken for a reply from
// inside TLS. The silent cases shorten the time-out to 300 and expect a time-out, not a handshake
// error.
INSTANTIATE_TEST_SUITE_P(Hostile, ImapTlsCheck, testing::Values(
    TlsCase{"selfSigned", "selfsigned", "imaps://", "localhost", IMAPS_SCRIPT, -1, SERVER_CAUSE_TLS_UNTRUSTED, ""},
    TlsCase{"caNotInTheStore", "otherca", "imaps://", "localhost", IMAPS_SCRIPT, -1, SERVER_CAUSE_TLS_UNTRUSTED,
            ""},
    TlsCase{"wrongName", "wrongname", "imaps://", "localhost", IMAPS_SCRIPT, -1, SERVER_CAUSE_TLS_NAME, ""},
    TlsCase{"expired", "expired", "imaps://", "localhost", IMAPS_SCRIPT, -1, SERVER_CAUSE_TLS_EXPIRED, ""},
    TlsCase{"starttlsSelfSigned", "selfsigned", "imap://", "localhost", STARTTLS_SCRIPT, -1,
            SERVER_CAUSE_TLS_UNTRUSTED, STARTTLS},
    TlsCase{"starttlsWrongName", "wrongname", "imap://", "127.0.0.1", STARTTLS_SCRIPT, -1, SERVER_CAUSE_TLS_NAME,
            STARTTLS},
    TlsCase{"clearTextBehindStarttlsOk", "good", "imap://", "localhost",
            {GREETING, CAPS_STARTTLS, "a2 OK begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n", TLS,
             CAPS_PLAIN_IR, "a4 OK in\r\n"},
            -1, SERVER_CAUSE_TLS_HANDSHAKE, STARTTLS},
    TlsCase{"garbageForHandshake", "good", "imaps://", "localhost", {"* OK IMAP in clear\r\n", SILENT}, -1,
            SERVER_CAUSE_TLS_HANDSHAKE, ""},
    TlsCase{"silentHandshake", "good", "imaps://", "localhost", {SILENT}, -1, SERVER_CAUSE_TIMEOUT, "", 300},
    TlsCase{"silentAfterStarttls", "good", "imap://", "localhost",
            {GREETING, CAPS_STARTTLS, "a2 OK begin TLS\r\n", SILENT}, -1, SERVER_CAUSE_TIMEOUT, STARTTLS, 300}),
    [](const testing::TestParamInfo<TlsCase> &p) { return std::string(p.param.name); });

/* Against Dovecot */

class ImapDovecotTls : public testing::Test {
protected:
    PrivateDovecot server;
    std::string imaps, starttls;
    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, so
        // dovecotStop also runs after a failed start.
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
        // Must be set before the first check, so that the private server's CA is trusted. The 1
        // overwrites a value left by an earlier test.
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        imaps = "imaps://localhost:" + std::to_string(server.imapsPort);
        starttls = "imap://127.0.0.1:" + std::to_string(server.imapPort);
    }
    void TearDown() override { dovecotStop(&server); }
};

// Each test has its own fixture object and server, so the count starts at 0. Getting 1 over both
// schemes shows that the first check left the message unseen; two more deliveries make 3, and
// naming INBOX in the path gives the same count as leaving it out.
TEST_F(ImapDovecotTls, CountsOverImapsAndStarttls)
{
    EXPECT_EQ(imapCheck(imaps.c_str(), "alice", "secret"), 0);
    dovecotDeliver(&server, 1);
    EXPECT_EQ(imapCheck(imaps.c_str(), "alice", "secret"), 1);
    EXPECT_EQ(imapCheck(starttls.c_str(), "alice", "secret"), 1);
    dovecotDeliver(&server, 2);
    EXPECT_EQ(imapCheck(starttls.c_str(), "alice", "secret"), 3);
    EXPECT_EQ(imapCheck((imaps + "/INBOX").c_str(), "alice", "secret"), 3);
}

TEST_F(ImapDovecotTls, WrongPasswordGivesMinusTwo)
{
    EXPECT_EQ(imapCheck(imaps.c_str(), "alice", "wrong"), -2);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_LOGIN);
    // An unknown user gives the same result as a wrong password.
    EXPECT_EQ(imapCheck(starttls.c_str(), "bob", "secret"), -2);
}

// Mark read: \Seen on exactly the messages of the range, over imaps and
// STARTTLS, read back by a second client that changes nothing; other flags
// stay. A mailbox whose UIDVALIDITY is no longer the notice's, a wrong
// password and a missing mailbox store nothing.
TEST_F(ImapDovecotTls, MarkSeenFlagsOnlyTheRange)
{
    dovecotDeliver(&server, 5);
    // EXAMINE opens the mailbox read-only, so looking between cases can't alter the flags being
    // compared.
    const std::vector<std::string> look = {"LOGIN alice secret", "EXAMINE INBOX", "FETCH 1:* (FLAGS)", "LOGOUT"};
    std::string status = imapRawSession(server.imapPort, {"LOGIN alice secret", "STATUS INBOX (UIDVALIDITY)", "LOGOUT"});
    unsigned long validity = 0;
    size_t at = status.find("UIDVALIDITY ");
    ASSERT_NE(at, std::string::npos) << status;
    // Reads the number that follows the word. The assertion keeps the cases from running with
    // validity still 0.
    ASSERT_EQ(sscanf(status.c_str() + at, "UIDVALIDITY %lu", &validity), 1);
    // Message 3 lies inside the first range marked, so a store that replaced the flags instead of
    // adding to them would lose \Flagged.
    imapRawSession(server.imapPort, {"LOGIN alice secret", "SELECT INBOX", "STORE 3 +FLAGS (\\Flagged)", "LOGOUT"});

    // The cases share one mailbox and run in order, so seen accumulates. The three that must store
    // nothing aim at message 5, still unseen, where a wrong store would show; the last case then
    // marks that same message.
    struct Case {
        const char *what;
        std::string host;
        const char *password;
        ImapMarked marked;
        int result;
        std::set<int> seen;   // the messages with \Seen after it
    } cases[] = {
        {"imaps, 2 to 4", imaps, "secret", {validity, 2, 4}, 1, {2, 3, 4}},
        {"another UIDVALIDITY", imaps, "secret", {validity + 1, 5, 5}, 0, {2, 3, 4}},
        {"a wrong password", starttls, "wrong", {validity, 5, 5}, -2, {2, 3, 4}},
        {"a missing mailbox", imaps + "/Nowhere", "secret", {validity, 5, 5}, -3, {2, 3, 4}},
        {"STARTTLS, 5", starttls, "secret", {validity, 5, 5}, 1, {2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(imapMarkSeen(c.host.c_str(), "alice", c.password, 0, &c.marked), c.result) << c.what;
        std::map<int, std::set<std::string>> flags = fetchedFlags(imapRawSession(server.imapPort, look));
        // Needed before the loop, because flags[message] creates an empty entry for a missing
        // message, which would pass for one without flags.
        ASSERT_EQ(flags.size(), 5u) << c.what;
        for (int message = 1; message <= 5; message++) {
            EXPECT_EQ(flags[message].count("\\Seen"), c.seen.count(message)) << c.what << ": message " << message;
            EXPECT_EQ(flags[message].count("\\Flagged"), message == 3 ? 1u : 0u) << c.what << ": message " << message;
        }
    }
}

TEST_F(ImapDovecotTls, MissingMailboxGivesMinusThree)
{
    // The login succeeds and only opening the mailbox fails, hence a result and cause different
    // from those of a wrong password.
    EXPECT_EQ(imapCheck((imaps + "/Nowhere").c_str(), "alice", "secret"), -3);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_NO_COUNT);
}

}  // namespace
