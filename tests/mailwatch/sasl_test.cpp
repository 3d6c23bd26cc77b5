// The OAuth 2.0 logins as transcripts against scripted servers over TLS:
// the exact bytes each mechanism sends, where the initial response goes,
// how a refusal's error challenge is answered, and that a clear-text host
// gets nothing at all.
#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "mailwatch/pop3.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/scripted_server.h"
#include "tests/mailwatch/tls_fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

// Base64 by OpenSSL, not by the module under test.
std::string base64(const std::string &plain)
{
    // EVP_EncodeBlock writes four characters for every three bytes begun, then a terminating NUL,
    // and the extra byte makes room for that NUL. Four bytes of input need 4 * ((4 + 2) / 3) + 1 =
    // 9. The count it returns leaves the NUL out, so the resize trims the string to 8.
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char *)out.data(), (const unsigned char *)plain.data(), (int)plain.size());
    out.resize(n);
    return out;
}

// What RFC 7628 and Google's XOAUTH2 description say the client sends.
std::string expectedResponse(int mechanism, const std::string &user, const std::string &token, int port)
{
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01auth" would swallow the 'a'. Before "host" and "port" no split is needed, as 'h' and
    // 'p' are not hex digits.
    if (mechanism == SASL_XOAUTH2) return base64("user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01");
    // The user goes in unescaped, so this holds only for names without ',' or '=', such as the
    // "alice" of the transcripts. The host is fixed and must match the one in the URLs the tests
    // build.
    return base64("n,a=" + user + ",\x01host=localhost\x01port=" + std::to_string(port) + "\x01" "auth=Bearer " +
                  token + "\x01\x01");
}

// "<R>" in a transcript stands for the expected response.
std::string filled(std::string text, const std::string &response)
{
    // Each search starts again from the front. The loop still ends, because base64 contains no '<'
    // and a response can't bring in a new mark.
    for (size_t at; (at = text.find("<R>")) != std::string::npos;) text.replace(at, 3, response);
    return text;
}

// With "alice" this makes an XOAUTH2 response of 30 bytes, 40 in base64, which the POP3 rows
// expect on the AUTH line itself. LONG makes 3025 bytes, 4036 in base64, and there the client must
// send the bare command and wait for a "+".
const std::string SHORT = "tok3n";
const std::string LONG(3000, 'T');         // as long as real access tokens are
const char *const CHALLENGE = "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=\r\n";

// One login as a table row. The server answers each client line with one reply, so a row needs as
// many replies as the client sends lines. The port is known only once the server runs, which is
// why the response is a mark here and filled in by the test.
struct OAuthCase {
    const char *name;
    int mechanism;
    std::string token;
    std::vector<std::string> replies;   // after the TLS mark
    // The number of messages on success, or -2 when the login fails.
    int result;
    int cause;
    std::string sent;                   // "<R>": the expected response
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of OAuthCase.
// Failures then show the row's name instead of a dump with a 3000-byte token.
void PrintTo(const OAuthCase &c, std::ostream *os) { *os << c.name; }

/* POP3 */

const char *const POP_GREETING = "+OK ready\r\n";
const std::string POP_COUNT = "STAT\r\nQUIT\r\n";
// CAPA's answer of a server that offers both mechanisms.
const char *const POP_CAPA = "+OK\r\nUSER\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";

// The POP3 check against a scripted server.
class PopTranscript : public Tls {
protected:
    // The POP3 check with a scripted server: before and the case's replies after
    // the greeting; the result, the cause and everything the client sent.
    void expectPopTranscript(const OAuthCase &c, const std::vector<std::string> &before)
    {
        lineSetTimeout(2000);
        ScriptedServer server;
        std::vector<std::string> replies = {TLS, POP_GREETING};
        replies.insert(replies.end(), before.begin(), before.end());
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        serve(&server, "good", replies);
        std::string host = "pop3s://localhost:" + std::to_string(server.port);
        EXPECT_EQ(popCheckWith(host.c_str(), "alice", c.token.c_str(), c.mechanism), c.result);
        EXPECT_EQ(serverLastCause(), c.cause);
        EXPECT_EQ(serverFinish(&server), filled(c.sent, expectedResponse(c.mechanism, "alice", c.token, server.port)));
    }
};

// Against a server whose CAPA offers both mechanisms.
class Pop3OAuth : public PopTranscript, public testing::WithParamInterface<OAuthCase> {};

TEST_P(Pop3OAuth, SendsExactlyAndGivesTheCause)
{
    OAuthCase c = GetParam();
    c.sent = "CAPA\r\n" + c.sent;
    expectPopTranscript(c, {POP_CAPA});
}

// In longTokenAfterContinuation "+ " answers the bare AUTH, "+OK" the response, "+OK 0 0" STAT and
// the last "+OK" QUIT, giving 0. The refused rows expect nothing after the refusal, and in
// mechanismRefused the token never leaves the client.
INSTANTIATE_TEST_SUITE_P(Table, Pop3OAuth, testing::Values(
    OAuthCase{"xoauth2InitialResponse", SASL_XOAUTH2, SHORT, {"+OK\r\n", "+OK 3 9\r\n", "+OK\r\n"}, 3,
              SERVER_CAUSE_NONE, "AUTH XOAUTH2 <R>\r\n" + POP_COUNT},
    OAuthCase{"oauthbearerInitialResponse", SASL_OAUTHBEARER, SHORT, {"+OK\r\n", "+OK 3 9\r\n", "+OK\r\n"}, 3,
              SERVER_CAUSE_NONE, "AUTH OAUTHBEARER <R>\r\n" + POP_COUNT},
    OAuthCase{"longTokenAfterContinuation", SASL_XOAUTH2, LONG, {"+ \r\n", "+OK\r\n", "+OK 0 0\r\n", "+OK\r\n"}, 0,
              SERVER_CAUSE_NONE, "AUTH XOAUTH2\r\n<R>\r\n" + POP_COUNT},
    OAuthCase{"bareContinuation", SASL_OAUTHBEARER, LONG, {"+\r\n", "+OK\r\n", "+OK 1 9\r\n", "+OK\r\n"}, 1,
              SERVER_CAUSE_NONE, "AUTH OAUTHBEARER\r\n<R>\r\n" + POP_COUNT},
    OAuthCase{"xoauth2ChallengeAnsweredEmpty", SASL_XOAUTH2, SHORT, {CHALLENGE, "-ERR no\r\n"}, -2,
              SERVER_CAUSE_TOKEN, "AUTH XOAUTH2 <R>\r\n\r\n"},
    OAuthCase{"oauthbearerChallengeAnsweredWithCtrlA", SASL_OAUTHBEARER, SHORT, {CHALLENGE, "-ERR no\r\n"}, -2,
              SERVER_CAUSE_TOKEN, "AUTH OAUTHBEARER <R>\r\nAQ==\r\n"},
    OAuthCase{"longTokenChallenge", SASL_XOAUTH2, LONG, {"+ \r\n", CHALLENGE, "-ERR no\r\n"}, -2,
              SERVER_CAUSE_TOKEN, "AUTH XOAUTH2\r\n<R>\r\n\r\n"},
    OAuthCase{"refusedAtOnce", SASL_XOAUTH2, SHORT, {"-ERR no\r\n"}, -2, SERVER_CAUSE_TOKEN,
              "AUTH XOAUTH2 <R>\r\n"},
    OAuthCase{"mechanismRefused", SASL_XOAUTH2, LONG, {"-ERR unknown\r\n"}, -2, SERVER_CAUSE_TOKEN,
              "AUTH XOAUTH2\r\n"}),
    [](const testing::TestParamInfo<OAuthCase> &p) { return std::string(p.param.name); });

// CAPA decides only where its answer has a SASL line: one without the
// mechanism ends the check before the token goes out, with the cause that
// names the mechanism; a refused CAPA, an answer without a SASL line, and
// names in another case go on to the login. replies begin with CAPA's answer.
class Pop3Capa : public PopTranscript, public testing::WithParamInterface<OAuthCase> {};

TEST_P(Pop3Capa, DecidesOnlyWhereTheSaslLineIsKnown)
{
    expectPopTranscript(GetParam(), {});
}

INSTANTIATE_TEST_SUITE_P(Table, Pop3Capa, testing::Values(
    OAuthCase{"xoauth2NotOffered", SASL_XOAUTH2, SHORT, {"+OK\r\nUSER\r\nSASL PLAIN OAUTHBEARER\r\n.\r\n"}, -2,
              SERVER_CAUSE_NO_XOAUTH2, "CAPA\r\n"},
    OAuthCase{"oauthbearerNotOffered", SASL_OAUTHBEARER, LONG, {"+OK\r\nSASL PLAIN XOAUTH2\r\nUIDL\r\n.\r\n"}, -2,
              SERVER_CAUSE_NO_OAUTHBEARER, "CAPA\r\n"},
    OAuthCase{"emptySaslLine", SASL_XOAUTH2, SHORT, {"+OK\r\nSASL\r\n.\r\n"}, -2, SERVER_CAUSE_NO_XOAUTH2,
              "CAPA\r\n"},
    OAuthCase{"nameInsideAnother", SASL_XOAUTH2, SHORT, {"+OK\r\nSASL X-XOAUTH2 XOAUTH2-OLD\r\n.\r\n"}, -2,
              SERVER_CAUSE_NO_XOAUTH2, "CAPA\r\n"},
    OAuthCase{"capaRefused", SASL_XOAUTH2, SHORT, {"-ERR no\r\n", "+OK\r\n", "+OK 3 9\r\n", "+OK\r\n"}, 3,
              SERVER_CAUSE_NONE, "CAPA\r\nAUTH XOAUTH2 <R>\r\n" + POP_COUNT},
    OAuthCase{"noSaslLine", SASL_OAUTHBEARER, SHORT,
              {"+OK\r\nUSER\r\nUIDL\r\n.\r\n", "+OK\r\n", "+OK 3 9\r\n", "+OK\r\n"}, 3, SERVER_CAUSE_NONE,
              "CAPA\r\nAUTH OAUTHBEARER <R>\r\n" + POP_COUNT},
    OAuthCase{"otherCaseAndTabs", SASL_XOAUTH2, SHORT,
              {"+OK\r\nsasl\tplain xoauth2\r\n.\r\n", "+OK\r\n", "+OK 3 9\r\n", "+OK\r\n"}, 3,
              SERVER_CAUSE_NONE, "CAPA\r\nAUTH XOAUTH2 <R>\r\n" + POP_COUNT}),
    [](const testing::TestParamInfo<OAuthCase> &p) { return std::string(p.param.name); });

/* IMAP */

const char *const IMAP_GREETING = "* OK ready\r\n";
// Both lines go out as a single reply to the client's a1. SASL-IR permits the response on the
// AUTHENTICATE line; with CAPS even a short token waits for the "+".
const char *const CAPS_IR = "* CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2 AUTH=OAUTHBEARER\r\na1 OK\r\n";
const char *const CAPS = "* CAPABILITY IMAP4rev1 AUTH=XOAUTH2 AUTH=OAUTHBEARER\r\na1 OK\r\n";
// The capabilities come with the login's OK, and the transcripts expect no second CAPABILITY: a3
// is already EXAMINE.
const char *const LOGGED_IN = "a2 OK [CAPABILITY IMAP4rev1] in\r\n";
// The result is how many numbers SEARCH lists, here 4 and 7, so 2.
const std::vector<std::string> COUNT_TWO = {"a3 OK [READ-ONLY] x\r\n", "* SEARCH 4 7\r\na4 OK\r\n",
                                            "* BYE\r\na5 OK\r\n"};
// The tags assume that CAPABILITY took a1 and the login a2. A response or challenge answer sent on
// a line of its own has no tag and doesn't shift them.
const std::string COUNTED = "a3 EXAMINE \"INBOX\"\r\na4 SEARCH UNSEEN\r\na5 LOGOUT\r\n";

// The first list is taken by value, so the shared COUNT_TWO stays as it is for the other rows.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ImapOAuth : public Tls, public testing::WithParamInterface<OAuthCase> {};

TEST_P(ImapOAuth, SendsExactlyAndGivesTheCause)
{
    const OAuthCase &c = GetParam();
    lineSetTimeout(2000);
    ScriptedServer server;
    std::vector<std::string> replies = {TLS, IMAP_GREETING};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    serve(&server, "good", replies);
    std::string host = "imaps://localhost:" + std::to_string(server.port);
    ImapSession session;
    imapBegin(&session, -1);
    EXPECT_EQ(imapWatchWith(host.c_str(), "alice", c.token.c_str(), c.mechanism, &session), c.result);
    EXPECT_EQ(serverLastCause(), c.cause);
    // The server thread reads until the client's stream ends, and serverFinish waits for that
    // thread, so the session is closed first.
    imapClose(&session);
    // The CAPABILITY line is the same for every row and is added here; the first reply of a row
    // answers it.
    EXPECT_EQ(serverFinish(&server),
              "a1 CAPABILITY\r\n" + filled(c.sent, expectedResponse(c.mechanism, "alice", c.token, server.port)));
}

INSTANTIATE_TEST_SUITE_P(Table, ImapOAuth, testing::Values(
    OAuthCase{"xoauth2WithSaslIr", SASL_XOAUTH2, LONG, concat({CAPS_IR, LOGGED_IN}, COUNT_TWO), 2,
              SERVER_CAUSE_NONE, "a2 AUTHENTICATE XOAUTH2 <R>\r\n" + COUNTED},
    OAuthCase{"oauthbearerWithSaslIr", SASL_OAUTHBEARER, SHORT, concat({CAPS_IR, LOGGED_IN}, COUNT_TWO), 2,
              SERVER_CAUSE_NONE, "a2 AUTHENTICATE OAUTHBEARER <R>\r\n" + COUNTED},
    OAuthCase{"xoauth2WithoutSaslIr", SASL_XOAUTH2, SHORT, concat({CAPS, "+ \r\n", LOGGED_IN}, COUNT_TWO), 2,
              SERVER_CAUSE_NONE, "a2 AUTHENTICATE XOAUTH2\r\n<R>\r\n" + COUNTED},
    OAuthCase{"xoauth2ChallengeAnsweredEmpty", SASL_XOAUTH2, SHORT,
              {CAPS_IR, CHALLENGE, "a2 NO [AUTHENTICATIONFAILED] no\r\n"}, -2, SERVER_CAUSE_TOKEN,
              "a2 AUTHENTICATE XOAUTH2 <R>\r\n\r\n"},
    OAuthCase{"oauthbearerChallengeAnsweredWithCtrlA", SASL_OAUTHBEARER, SHORT,
              {CAPS, "+ \r\n", CHALLENGE, "a2 NO [AUTHENTICATIONFAILED] no\r\n"}, -2, SERVER_CAUSE_TOKEN,
              "a2 AUTHENTICATE OAUTHBEARER\r\n<R>\r\nAQ==\r\n"},
    OAuthCase{"refusedAtOnce", SASL_XOAUTH2, SHORT, {CAPS_IR, "a2 NO [AUTHENTICATIONFAILED] no\r\n"}, -2,
              SERVER_CAUSE_TOKEN, "a2 AUTHENTICATE XOAUTH2 <R>\r\n"},
    // A server whose capabilities leave the mechanism out gets no token.
    OAuthCase{"xoauth2NotOffered", SASL_XOAUTH2, SHORT,
              {"* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=OAUTHBEARER AUTH=XOAUTH\r\na1 OK\r\n"}, -2,
              SERVER_CAUSE_NO_XOAUTH2, ""},
    OAuthCase{"oauthbearerNotOffered", SASL_OAUTHBEARER, LONG,
              {"* CAPABILITY IMAP4rev1 AUTH=XOAUTH2 AUTH=OAUTHBEARER2\r\na1 OK\r\n"}, -2,
              SERVER_CAUSE_NO_OAUTHBEARER, ""}),
    [](const testing::TestParamInfo<OAuthCase> &p) { return std::string(p.param.name); });

/* Long passwords from the password command, in the usual logins */

// A password far beyond the account's 127 bytes goes out whole: in
// With no token yet (a password command makes it), the session connects and
// reads the capabilities first: where the server offers the mechanism it
// waits, not logged in, and the login with the token goes on the same
// connection; where it does not, the check fails before a token exists.
TEST_F(Tls, ImapReadsTheCapabilitiesBeforeTheTokenIsMade)
{
    struct {
        const char *what;
        int mechanism;
        std::vector<std::string> replies;
        int first, second;   // the results without the token and then with it
        int cause;
        std::string sent;    // after the capabilities
    } cases[] = {
        {"offered", SASL_XOAUTH2, concat({CAPS_IR, LOGGED_IN}, COUNT_TWO), IMAP_NEEDS_LOGIN, 2, SERVER_CAUSE_NONE,
         "a2 AUTHENTICATE XOAUTH2 <R>\r\n" + COUNTED},
        {"not offered", SASL_OAUTHBEARER, {"* CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2\r\na1 OK\r\n"}, -2, 0,
         SERVER_CAUSE_NO_OAUTHBEARER, ""},
    };
    lineSetTimeout(2000);
    for (auto &c : cases) {
        ScriptedServer server;
        std::vector<std::string> replies = {TLS, IMAP_GREETING};
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        serve(&server, "good", replies);
        std::string host = "imaps://localhost:" + std::to_string(server.port);
        ImapSession session;
        imapBegin(&session, -1);
        EXPECT_EQ(imapWatchWith(host.c_str(), "alice", nullptr, c.mechanism, &session), c.first) << c.what;
        if (c.first == IMAP_NEEDS_LOGIN) {
            EXPECT_EQ(imapWatchWith(host.c_str(), "alice", SHORT.c_str(), c.mechanism, &session), c.second) << c.what;
        }
        EXPECT_EQ(serverLastCause(), c.cause) << c.what;
        imapClose(&session);
        EXPECT_EQ(serverFinish(&server),
                  "a1 CAPABILITY\r\n" + filled(c.sent, expectedResponse(c.mechanism, "alice", SHORT, server.port)))
            << c.what;
    }
}

// AUTHENTICATE PLAIN, and in LOGIN as a literal, never cut.
TEST_F(Tls, LongPasswordGoesOutWholeInTheUsualLogins)
{
    lineSetTimeout(2000);
    const std::string password(3000, 'p');
    // PLAIN's string begins with a NUL, so its length is given: 1 + 5 + 1 = 7. For LOGIN the
    // client announces {3000} and waits for "+ go"; that number must follow the password's length.
    // The password and its line end count as one line for the script, which LOGGED_IN answers.
    struct {
        const char *caps;
        std::vector<std::string> login;   // the server's answers to the login
        std::string sent;
    } cases[] = {
        {"* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\na1 OK\r\n", {LOGGED_IN},
         "a2 AUTHENTICATE PLAIN " + base64(std::string("\0alice\0", 7) + password) + "\r\n"},
        {"* CAPABILITY IMAP4rev1\r\na1 OK\r\n", {"+ go\r\n", LOGGED_IN},
         "a2 LOGIN \"alice\" {3000}\r\n" + password + "\r\n"},
    };
    for (const auto &c : cases) {
        ScriptedServer server;
        std::vector<std::string> replies = {TLS, IMAP_GREETING, c.caps};
        replies.insert(replies.end(), c.login.begin(), c.login.end());
        replies.insert(replies.end(), COUNT_TWO.begin(), COUNT_TWO.end());
        serve(&server, "good", replies);
        std::string host = "imaps://localhost:" + std::to_string(server.port);
        ImapSession session;
        imapBegin(&session, -1);
        // SASL_NONE leaves the choice of login to the capabilities: the same call must give PLAIN
        // in the first case and LOGIN in the second.
        EXPECT_EQ(imapWatchWith(host.c_str(), "alice", password.c_str(), SASL_NONE, &session), 2);
        imapClose(&session);
        EXPECT_EQ(serverFinish(&server), "a1 CAPABILITY\r\n" + c.sent + COUNTED);
    }
}

/* Only over TLS */

// A bearer token is as good as a password to whoever reads it: a host in
// clear text is never even connected to.
TEST(OAuthClearText, BareHostGetsNothing)
{
    lineSetTimeout(1000);
    for (int mechanism : {SASL_XOAUTH2, SASL_OAUTHBEARER}) {
        ScriptedServer server;
        // The script would carry a whole login with a count of 1, so a client that did go ahead
        // would not end in the expected -2 for want of replies.
        serverStart(&server, {POP_GREETING, "+OK\r\n", "+OK 1 1\r\n", "+OK\r\n"});
        EXPECT_EQ(popCheckWith(serverHost(&server).c_str(), "alice", SHORT.c_str(), mechanism), -2);
        // A refused token gives -2 as well; only the cause tells the two apart.
        EXPECT_EQ(serverLastCause(), SERVER_CAUSE_NEEDS_TLS);
        EXPECT_STREQ(serverCauseText(serverLastCause()), "OAuth 2.0 needs TLS");
        EXPECT_FALSE(server.accepted);
        // No client came, so the thread still waits in accept until serverFinish shuts the
        // listener down.
        EXPECT_EQ(serverFinish(&server), "");
    }
}

/* What no mechanism can carry */

// \x01 ends a field, so a value holding one would forge the next: it is
// never sent. In OAUTHBEARER's header ',' and '=' of the user are escaped.
TEST(SaslResponse, EscapesOrRefusesWhatTheFieldsCannotHold)
{
    // In "n,a=a=3Db," the first "a=" is the field and "a=3Db" the user "a=b". XOAUTH2 has no such
    // escaping and sends "al,ice=" as it stands.
    struct {
        int mechanism;
        const char *user;
        const char *token;
        const char *plain;   // what goes out before base64; null: nothing
    } cases[] = {
        {SASL_XOAUTH2, "alice", "tok", "user=alice\x01" "auth=Bearer tok\x01\x01"},
        {SASL_XOAUTH2, "al,ice=", "tok", "user=al,ice=\x01" "auth=Bearer tok\x01\x01"},
        {SASL_XOAUTH2, "alice", "tok\x01" "auth=x", nullptr},
        {SASL_XOAUTH2, "ali\x01" "ce", "tok", nullptr},
        {SASL_OAUTHBEARER, "alice", "tok", "n,a=alice,\x01host=mail.example.org\x01port=993\x01" "auth=Bearer tok\x01\x01"},
        {SASL_OAUTHBEARER, "al,ice", "tok", "n,a=al=2Cice,\x01host=mail.example.org\x01port=993\x01" "auth=Bearer tok\x01\x01"},
        {SASL_OAUTHBEARER, "a=b", "tok", "n,a=a=3Db,\x01host=mail.example.org\x01port=993\x01" "auth=Bearer tok\x01\x01"},
        {SASL_OAUTHBEARER, "alice", "t\x01ok", nullptr},
        {SASL_NONE, "alice", "tok", nullptr},
    };
    for (const auto &c : cases) {
        // Host and port show up only in the OAUTHBEARER rows.
        SaslLogin login = {c.mechanism, "mail.example.org", 993};
        char *response = saslResponse(&login, c.user, c.token);
        if (c.plain) {
            // Has to stop the test here, since building a std::string from null is undefined.
            ASSERT_NE(response, nullptr) << c.user;
            EXPECT_EQ(std::string(response), base64(c.plain)) << c.user;
        } else {
            EXPECT_EQ(response, nullptr) << c.user;
        }
        // Runs for the refused rows too, where the response is null.
        saslFree(response);
    }
}

}  // namespace
