// OAuth 2.0 logins against a real Dovecot whose oauth2 passdb asks a token
// endpoint of the test's own: an active token logs in and counts, an
// expired one is refused, over IMAP and POP3, with both mechanisms, on
// every TLS form of host.
#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "mailwatch/pop3.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/dovecot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// As long as real access tokens are, so that POP3 sends it after "+ ".
const std::string GOOD = "good-" + std::string(2000, 'g');
// Only the start call ties this value to expiry: the server is given it beside GOOD as the token
// to refuse.
const std::string EXPIRED = "expired-token";

enum Form { IMAPS, IMAP_STARTTLS, POP3S, POP3_STLS };

struct OAuthLogin {
    const char *name;
    Form form;
    int mechanism;
    // Picks the token to send and also the result and cause to expect.
    bool good;
};

// GoogleTest finds this by argument type and prints the row's name in a failure instead of its raw
// bytes.
void PrintTo(const OAuthLogin &c, std::ostream *os) { *os << c.name; }

// One Dovecot for the whole program, whose cases all run in one process
// (tests/mailwatch/CMakeLists.txt): its CA is the only one the process trusts,
// as TLS reads the trusted certificates once.
PrivateDovecot server;

class OAuthServer : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dovecotStartOAuth(&server, "alice", "secret", GOOD.c_str(), EXPIRED.c_str()));
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        dovecotDeliver(&server, 2);
    }
    void TearDown() override { dovecotStop(&server); }
};

testing::Environment *const oauthServer = testing::AddGlobalTestEnvironment(new OAuthServer);

class DovecotOAuth : public testing::TestWithParam<OAuthLogin> {
protected:
    static std::string host(Form form)
    {
        switch (form) {
        case IMAPS: return "imaps://localhost:" + std::to_string(server.imapsPort);
        case IMAP_STARTTLS: return "imap://localhost:" + std::to_string(server.imapPort);
        case POP3S: return "pop3s://localhost:" + std::to_string(server.tlsPort);
        default: return "pop3://localhost:" + std::to_string(server.port);
        }
    }
};

TEST_P(DovecotOAuth, ActiveTokenCountsExpiredOneIsRefused)
{
    const OAuthLogin &c = GetParam();
    lineSetTimeout(10000);
    std::string where = host(c.form);
    const std::string &token = c.good ? GOOD : EXPIRED;
    int result;
    if (c.form == IMAPS || c.form == IMAP_STARTTLS) {
        ImapSession session;
        imapBegin(&session, -1);
        result = imapWatchWith(where.c_str(), "alice", token.c_str(), c.mechanism, &session);
        imapClose(&session);
    } else {
        result = popCheckWith(where.c_str(), "alice", token.c_str(), c.mechanism);
    }
    // 2 is what the suite's setup delivered, -2 a refused login.
    EXPECT_EQ(result, c.good ? 2 : -2);
    // Tells an expired token from other refusals, which -2 alone does not. It is read after
    // imapClose, so closing must keep the cause.
    EXPECT_EQ(serverLastCause(), c.good ? SERVER_CAUSE_NONE : SERVER_CAUSE_TOKEN);
}

// IMAPS and POP3S run both mechanisms with both tokens; the STARTTLS and STLS forms run one good
// XOAUTH2 and one expired OAUTHBEARER row each.
INSTANTIATE_TEST_SUITE_P(Table, DovecotOAuth, testing::Values(
    OAuthLogin{"imapsXoauth2", IMAPS, SASL_XOAUTH2, true},
    OAuthLogin{"imapsXoauth2Expired", IMAPS, SASL_XOAUTH2, false},
    OAuthLogin{"imapsOauthbearer", IMAPS, SASL_OAUTHBEARER, true},
    OAuthLogin{"imapsOauthbearerExpired", IMAPS, SASL_OAUTHBEARER, false},
    OAuthLogin{"starttlsXoauth2", IMAP_STARTTLS, SASL_XOAUTH2, true},
    OAuthLogin{"starttlsOauthbearerExpired", IMAP_STARTTLS, SASL_OAUTHBEARER, false},
    OAuthLogin{"pop3sXoauth2", POP3S, SASL_XOAUTH2, true},
    OAuthLogin{"pop3sXoauth2Expired", POP3S, SASL_XOAUTH2, false},
    OAuthLogin{"pop3sOauthbearer", POP3S, SASL_OAUTHBEARER, true},
    OAuthLogin{"pop3sOauthbearerExpired", POP3S, SASL_OAUTHBEARER, false},
    OAuthLogin{"stlsXoauth2", POP3_STLS, SASL_XOAUTH2, true},
    OAuthLogin{"stlsOauthbearerExpired", POP3_STLS, SASL_OAUTHBEARER, false}),
    [](const testing::TestParamInfo<OAuthLogin> &p) { return std::string(p.param.name); });

// Where a command makes the token, the session reads the capabilities first
// and then waits, not logged in, for the token: Dovecot takes the login on
// that connection after the wait, with either mechanism.
TEST(DovecotOAuthBeforeTheToken, LogsInOnTheConnectionThatWaited)
{
    std::string imaps = "imaps://localhost:" + std::to_string(server.imapsPort);
    for (int mechanism : {SASL_XOAUTH2, SASL_OAUTHBEARER}) {
        ImapSession session;
        imapBegin(&session, -1);
        EXPECT_EQ(imapWatchWith(imaps.c_str(), "alice", nullptr, mechanism, &session), IMAP_NEEDS_LOGIN);
        EXPECT_TRUE(imapKeptOpen(&session));
        EXPECT_EQ(imapWatchWith(imaps.c_str(), "alice", GOOD.c_str(), mechanism, &session), 2);
        EXPECT_EQ(serverLastCause(), SERVER_CAUSE_NONE);
        imapClose(&session);
    }
}

// The password still logs in beside the tokens: the usual methods are not
// touched by the OAuth 2.0 ones.
TEST(DovecotOAuthPassword, PasswordStillLogsIn)
{
    std::string imaps = "imaps://localhost:" + std::to_string(server.imapsPort);
    std::string pop3s = "pop3s://localhost:" + std::to_string(server.tlsPort);
    EXPECT_EQ(imapCheck(imaps.c_str(), "alice", "secret"), 2);
    EXPECT_EQ(popCheck(pop3s.c_str(), "alice", "secret"), 2);
    EXPECT_EQ(popCheckWith(pop3s.c_str(), "alice", GOOD.c_str(), SASL_NONE), -2);
}

}  // namespace
