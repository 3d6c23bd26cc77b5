// The IMAP session: host forms, the response reader on bytes in memory, and
// the session against a scripted server (the server's responses in, the
// result and the exact bytes the client sent out, compared whole).
#include "mailwatch/imapfolders.h"
#include "mailwatch/imaphost.h"
#include "mailwatch/imapidle.h"
#include "mailwatch/imapreader.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/imap_client.h"
#include "tests/mailwatch/scripted_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* Host forms */

struct HostCase {
    const char *host;
    // Rows with 0 here stop after this field, so the fields below are null or zero in them and
    // must not be compared.
    int ok;
    const char *name;
    int port;
    int implicitTls;
    // The name as the server is to get it, in modified UTF-7 but not yet quoted: a"b stays as it
    // is here, and the quotes and backslashes are added when the command is written.
    const char *mailbox;
};

// GoogleTest finds this by argument type and prints the host in a failure, where it would
// otherwise print the raw bytes of the row.
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.host; }

class ImapHost : public testing::TestWithParam<HostCase> {};

TEST_P(ImapHost, Parses)
{
    const HostCase &c = GetParam();
    ImapAddress a;
    ASSERT_EQ(imapParseHost(c.host, &a), c.ok);
    // A refused host leaves nothing to compare: what the address holds then is not part of what is
    // tested.
    if (!c.ok) return;
    EXPECT_STREQ(a.name, c.name);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.implicitTls, c.implicitTls);
    EXPECT_STREQ(a.mailbox, c.mailbox);
}

// Without a port, imaps gives 993 and imap 143; a port given must lie in 1 to 65535 with nothing
// after it. Escapes are undone before the name is encoded: %C3%BC is U+00FC, whose 16 bits 00FC
// give APw in base64, hence Entw&APw-rfe, while a plain ampersand becomes &-. Line breaks, a zero
// byte and bytes that are not valid UTF-8, such as the overlong %C0%AF, refuse the whole host.
INSTANTIATE_TEST_SUITE_P(Forms, ImapHost, testing::Values(
    HostCase{"imaps://mail.example", 1, "mail.example", 993, 1, "INBOX"},
    HostCase{"imap://mail.example", 1, "mail.example", 143, 0, "INBOX"},
    HostCase{"IMAPS://h:1993/Work", 1, "h", 1993, 1, "Work"},
    HostCase{"imaps://h/", 1, "h", 993, 1, "INBOX"},
    HostCase{"imaps://[::1]:8993/INBOX/Lists", 1, "::1", 8993, 1, "INBOX/Lists"},
    HostCase{"imaps://127.0.0.1/Sent%20Items", 1, "127.0.0.1", 993, 1, "Sent Items"},
    HostCase{"imaps://h/Entw%C3%BCrfe", 1, "h", 993, 1, "Entw&APw-rfe"},
    HostCase{"imaps://h/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1, "h", 993, 1,
             "&U,BTFw-/&ZeVnLIqe-"},
    HostCase{"imaps://h/A&B", 1, "h", 993, 1, "A&-B"},
    HostCase{"imaps://h/%F0%9F%98%80", 1, "h", 993, 1, "&2D3eAA-"},
    HostCase{"imaps://h/a\"b", 1, "h", 993, 1, "a\"b"},
    HostCase{"imaps://", 0},
    HostCase{"imaps://h:", 0},
    HostCase{"imaps://h:0", 0},
    HostCase{"imaps://h:65536", 0},
    HostCase{"imaps://h:99a", 0},
    HostCase{"imaps://[::1", 0},
    HostCase{"imaps://[::1]x", 0},
    HostCase{"imaps://user@h", 0},
    HostCase{"imaps://h/a%0D%0Ab", 0},
    HostCase{"imaps://h/a%00", 0},
    HostCase{"imaps://h/a%zz", 0},
    HostCase{"imaps://h/%FF", 0},
    HostCase{"imaps://h/%C0%AF", 0},
    HostCase{"pop3s://h", 0},
    HostCase{"h:993", 0}));

// The rows above run under the suite name Forms/ImapHost, so this plain test can use the name
// ImapHost beside them.
TEST(ImapHost, OnlyImapSchemesAreImap)
{
    // The scheme is matched in any case but needs both slashes. A bare address with port 143 is
    // not taken for IMAP, as the port decides nothing.
    EXPECT_EQ(imapIsHost("imaps://h"), 1);
    EXPECT_EQ(imapIsHost("Imap://h"), 1);
    EXPECT_EQ(imapIsHost("imap:/h"), 0);
    EXPECT_EQ(imapIsHost("127.0.0.1:143"), 0);
    EXPECT_EQ(imapIsHost("pop3s://h"), 0);
}

/* Response reader */

struct Bytes {
    std::string data;
    // Index of the next byte to hand out, and so also the number of bytes the reader has taken.
    // The reader test compares it with the row's limit.
    size_t at = 0;
};

// The byte source the reader calls: 1 with one byte stored, 0 at the end of the data, which the
// reader has to treat as a broken connection. The source pointer must be a Bytes.
int fromBytes(void *source, char *byte)
{
    Bytes *b = (Bytes *)source;
    // At the end neither the index nor the byte changes, so asking again gives 0 again.
    if (b->at >= b->data.size()) return 0;
    *byte = b->data[b->at++];
    return 1;
}

struct ReaderCase {
    const char *name;
    std::string input;
    // 1 for a whole response, 0 when the data ends early or a bound is passed. There is no third
    // result for a partial response.
    int result;                // of the first imapReadResponse
    // The line without its line end. Of a literal only the size in braces stays, its bytes are
    // dropped: the six bytes after {6} are missing from the expected text, and the rest of the
    // line follows the brace directly.
    std::string text;          // what it kept
    // Words parted by spaces, a quoted string counting as one even with spaces in it. It goes on
    // counting after the kept text is full, so 3000 search hits give 3002 with the star and
    // SEARCH.
    long tokens;
    // Shows that the reader stops at the end of its response: "* OK ready" with its line end is 12
    // bytes, so the "rest" behind it stays for the next read. Reading ahead would lose bytes that
    // belong to the next response, or to TLS after STARTTLS.
    size_t consumedAtMost;     // bytes taken from the source, at most
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

class ImapReader : public testing::TestWithParam<ReaderCase> {};

// Each row makes one call of the reader and looks at three things: the result, how far it read,
// and, only for a whole response, the text and the word count.
TEST_P(ImapReader, ReadsOneResponse)
{
    const ReaderCase &c = GetParam();
    Bytes b{c.input};
    // Static, so it keeps the previous row's contents when rows run in one process. The reader
    // must start text, length and count afresh, or a later row would see leftovers.
    static ImapResponse r;
    ASSERT_EQ(imapReadResponse(fromBytes, &b, &r), c.result);
    // Checked for failed reads too: a response that is too large has to be given up early and not
    // swallowed to its end.
    EXPECT_LE(b.at, c.consumedAtMost);
    if (c.result != 1) return;
    // Length decides how much is text, so a lone CR or any other byte within the line is compared
    // as well.
    EXPECT_EQ(std::string(r.text, (size_t)r.length), c.text);
    EXPECT_EQ(r.tokens, c.tokens);
}

// The numbers 1 to count as message numbers: 3 gives "* SEARCH 1 2 3" and a line end. The line has
// count + 2 words, and the client's result for it should be count.
std::string searchAnswer(int count)
{
    std::string s = "* SEARCH";
    for (int i = 1; i <= count; i++) s += " " + std::to_string(i);
    return s + "\r\n";
}

// Size is the number of filler letters; with "* OK " and the line end the whole line is 7 bytes
// longer.
std::string hugeLine(size_t size)
{
    return "* OK " + std::string(size, 'x') + "\r\n";
}

// The size of a literal is judged when its header has been read. "* 1 FETCH {262144}" and its line
// end are 20 bytes, which is also the limit, so not one of the 100 bytes behind it may be taken. A
// line without end is cut off one byte past IMAP_RESPONSE_MAX at the latest. Braces inside a
// quoted string start no literal, and an escaped quote does not end the string.
INSTANTIATE_TEST_SUITE_P(Responses, ImapReader, testing::Values(
    ReaderCase{"simple", "* OK ready\r\nrest", 1, "* OK ready", 3, 12},
    ReaderCase{"bareLf", "a1 OK done\nrest", 1, "a1 OK done", 3, 11},
    ReaderCase{"lonelyCr", "* OK a\rb\r\n", 1, "* OK a\rb", 3, 10},
    ReaderCase{"literalInside", "* 1 FETCH (BODY[] {6}\r\na1 OK\n) X\r\nrest", 1,
               "* 1 FETCH (BODY[] {6}) X", 6, 34},
    ReaderCase{"twoLiterals", "* LIST () \"/\" {5}\r\nINBOX {2}\r\nab\r\n", 1,
               "* LIST () \"/\" {5} {2}", 5, 34},
    ReaderCase{"emptyLiteral", "* X {0}\r\n\r\n", 1, "* X {0}", 3, 11},
    ReaderCase{"quotedBraces", "* OK \"a {5}\"\r\nnext", 1, "* OK \"a {5}\"", 3, 14},
    ReaderCase{"quotedEscapes", "* OK \"a \\\" b\" c\r\n", 1, "* OK \"a \\\" b\" c", 4, 18},
    ReaderCase{"searchBeyondKept", searchAnswer(3000), 1, searchAnswer(3000).substr(0, IMAP_KEEP),
               3002, searchAnswer(3000).size()},
    ReaderCase{"megabyteLine", hugeLine(1 << 20), 0, "", 0, IMAP_RESPONSE_MAX + 1},
    ReaderCase{"endlessLiteral", "* 1 FETCH {99999999999}\r\n" + std::string(100, 'x'), 0, "", 0, 26},
    ReaderCase{"literalPastBound", "* 1 FETCH {262144}\r\n" + std::string(100, 'x'), 0, "", 0, 20},
    ReaderCase{"literalCutShort", "* 1 FETCH {10}\r\nabc", 0, "", 0, 19},
    ReaderCase{"lineCutShort", "* OK no end", 0, "", 0, 11},
    ReaderCase{"nothing", "", 0, "", 0, 0}));

/* Session against a scripted server */

const char *const GREETING = "* OK IMAP ready\r\n";
// The capabilities choose the login. With SASL-IR the credentials go on the AUTHENTICATE line
// itself, so the server's next reply is already the login's answer.
const char *const CAPS_PLAIN_IR = "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR IDLE\r\na1 OK done\r\n";
// Without SASL-IR the client must wait for a "+" before it sends the credentials on a line of
// their own, so scripts with this one need one reply more.
const char *const CAPS_PLAIN = "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK done\r\n";
// No AUTH=PLAIN, so the client falls back to the LOGIN command with quoted strings or a literal.
const char *const CAPS_LOGIN = "* CAPABILITY IMAP4rev1 IDLE\r\na1 OK done\r\n";
const char *const CAPS_ESEARCH = "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR ESEARCH\r\na1 OK done\r\n";
// Carries the capabilities in the login's answer, which spares the client a second CAPABILITY
// command. With a plain "a2 OK in" it asks again and all later tags move up by one.
const char *const LOGGED_IN = "a2 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n";
// ESEARCH has to be named here again, since the list given after the login replaces the one from
// before it.
const char *const LOGGED_IN_ESEARCH = "a2 OK [CAPABILITY IMAP4rev1 ESEARCH] Logged in\r\n";
// UNSEEN 2 here is the number of the first unseen message and not a count. The rows that use this
// answer and still expect 0 or 5000 show that the result is taken from the search alone.
const char *const EXAMINED = "* FLAGS (\\Seen \\Answered)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n"
                             "* OK [UNSEEN 2] first unseen\r\na3 OK [READ-ONLY] Examined\r\n";
// Two message numbers, so the count is 2; the values themselves do not matter.
const char *const SEARCHED_TWO = "* SEARCH 2 3\r\na4 OK Search done\r\n";
// A BYE before the tagged answer belongs to a normal logout and must not turn the count into a
// failure, as it does during login or search.
const char *const LOGGED_OUT = "* BYE bye\r\na5 OK Logout done\r\n";

// The tag is part of each of these constants, so they fit only in this order. A row with an extra
// command has to write out its later lines itself.
const std::string CAPABILITY = "a1 CAPABILITY\r\n";
// This response belongs to the default user and password of Transcript; rows that change either
// must spell out their own login line.
const std::string AUTH_IR = "a2 AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==\r\n";
// EXAMINE opens the mailbox read-only, so a check leaves the flags of the messages alone.
const std::string EXAMINE = "a3 EXAMINE \"INBOX\"\r\n";
const std::string SEARCH = "a4 SEARCH UNSEEN\r\n";
const std::string LOGOUT = "a5 LOGOUT\r\n";
const std::string WHOLE = CAPABILITY + AUTH_IR + EXAMINE + SEARCH + LOGOUT;

// One scripted session. The fields after sent have defaults, so a row names a user, password or
// mailbox only where its quoting or login form is the point.
struct Transcript {
    const char *name;
    std::vector<std::string> replies;   // greeting, then one reply per client line
    // The count of unseen messages, or the phase that failed: -1 up to the capabilities, -2 for
    // the login, -3 for opening the mailbox or counting.
    int result;
    std::string sent;
    const char *user = "alice";
    const char *password = "secret";
    // As the caller gives it, unquoted: Sent "old" is to arrive at the server with a backslash
    // before each inner quote.
    const char *mailbox = "INBOX";
};

void PrintTo(const Transcript &t, std::ostream *os) { *os << t.name; }

class ImapTranscript : public testing::TestWithParam<Transcript> {};

// The time-out is short only where the server falls silent (the Silent
// cases, and any script with SILENT), so that those end soon; the others
// must not depend on how fast a busy machine reads a long answer.
TEST_P(ImapTranscript, GivesResultAndSendsExactly)
{
    const Transcript &t = GetParam();
    // For a value-parameterised test this is the instance name and the fixture name, for example
    // Silent/ImapTranscript, so the prefix tells which group the row is in. Renaming that group
    // would take its rows back to the long time-out.
    std::string suite = testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    bool silent = suite.rfind("Silent/", 0) == 0;
    // Catches rows of other groups that fall silent part way, such as the unanswered logout in
    // Count.
    for (const std::string &reply : t.replies) silent = silent || reply == SILENT;
    lineSetTimeout(silent ? 300 : 10000);
    ScriptedServer server;
    serverStart(&server, t.replies);
    EXPECT_EQ(imapPlainSession(server.port, t.user, t.password, t.mailbox), t.result);
    // Compared whole, in failed sessions too: after an error no further command may follow, not
    // even LOGOUT.
    EXPECT_EQ(serverFinish(&server), t.sent);
}

// The scripted server answers once per line the client sends, so a literal with line breaks needs
// one reply for each of its lines. The 22 byte password is x, a line end, the 15 bytes of "a3
// DELETE INBOX", a line end and yz: its first two lines get empty replies, and the third the
// login's answer. Literal sizes count bytes, not letters: the three letters of the refused
// password are 5 bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(Login, ImapTranscript, testing::Values(
    Transcript{"plainWithInitialResponse",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, SEARCHED_TWO, LOGGED_OUT}, 2, WHOLE},
    Transcript{"plainAfterContinuation",
               {GREETING, CAPS_PLAIN, "+ \r\n", LOGGED_IN, EXAMINED, SEARCHED_TWO, LOGGED_OUT}, 2,
               CAPABILITY + "a2 AUTHENTICATE PLAIN\r\nAGFsaWNlAHNlY3JldA==\r\n" + EXAMINE + SEARCH +
                   LOGOUT},
    Transcript{"loginQuotesAndEscapes",
               {GREETING, CAPS_LOGIN, LOGGED_IN, EXAMINED, SEARCHED_TWO, LOGGED_OUT}, 2,
               CAPABILITY + "a2 LOGIN \"al\\\"ice\" \"p\\\\ss word\"\r\n" + EXAMINE + SEARCH + LOGOUT,
               "al\"ice", "p\\ss word"},
    // A password that would end the command and start another goes as a
    // literal: one string to the server, whatever it holds.
    Transcript{"loginLiteralCarriesLineBreak",
               {GREETING, CAPS_LOGIN, "+ go on\r\n", "", "", "a2 OK in\r\n",
                "* CAPABILITY IMAP4rev1\r\na3 OK\r\n", "a4 OK [READ-ONLY] x\r\n", "* SEARCH\r\na5 OK\r\n",
                "a6 OK\r\n"},
               0,
               CAPABILITY + "a2 LOGIN \"alice\" {22}\r\nx\r\na3 DELETE INBOX\r\nyz\r\n" +
                   "a3 CAPABILITY\r\na4 EXAMINE \"INBOX\"\r\na5 SEARCH UNSEEN\r\na6 LOGOUT\r\n",
               "alice", "x\r\na3 DELETE INBOX\r\nyz"},
    Transcript{"loginLiteralRefusedSendsNoPassword",
               {GREETING, CAPS_LOGIN, "a2 NO no literals\r\n"}, -2,
               CAPABILITY + "a2 LOGIN \"alice\" {5}\r\n", "alice", "\xC3\xA9t\xC3\xA9"},
    Transcript{"passwordRefused", {GREETING, CAPS_PLAIN_IR, "a2 NO [AUTHENTICATIONFAILED] no\r\n"}, -2,
               CAPABILITY + AUTH_IR},
    Transcript{"loginDisabled", {GREETING, "* CAPABILITY IMAP4rev1 LOGINDISABLED\r\na1 OK\r\n"}, -2,
               CAPABILITY},
    Transcript{"byeDuringLogin", {GREETING, CAPS_PLAIN_IR, "* BYE shutting down\r\n"}, -2,
               CAPABILITY + AUTH_IR},
    Transcript{"continuationNotAskedFor", {GREETING, CAPS_PLAIN_IR, "+ what\r\n"}, -2,
               CAPABILITY + AUTH_IR}));

// An omitted SEARCH answer counts as none, as some servers leave it out when nothing matches, but
// an ESEARCH without COUNT is an error. In untaggedInAnyOrder the literal of 9 bytes holds "a3 NO
// x" and its line end; a client that looked for tags inside literals would fail there, and would
// end the search early at "a4 OK 99" in the one of 10 bytes. An unanswered LOGOUT does not spoil a
// count already made.
INSTANTIATE_TEST_SUITE_P(Count, ImapTranscript, testing::Values(
    Transcript{"esearchCount",
               {GREETING, CAPS_ESEARCH, LOGGED_IN_ESEARCH, EXAMINED,
                "* ESEARCH (TAG \"a4\") COUNT 7\r\na4 OK\r\n", LOGGED_OUT},
               7, CAPABILITY + AUTH_IR + EXAMINE + "a4 SEARCH RETURN (COUNT) UNSEEN\r\n" + LOGOUT},
    Transcript{"esearchWithoutCount",
               {GREETING, CAPS_ESEARCH, LOGGED_IN_ESEARCH, EXAMINED, "* ESEARCH (TAG \"a4\")\r\na4 OK\r\n"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE + "a4 SEARCH RETURN (COUNT) UNSEEN\r\n"},
    Transcript{"searchNone",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, "* SEARCH\r\na4 OK\r\n", LOGGED_OUT}, 0,
               WHOLE},
    Transcript{"searchAnswerOmitted",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, "a4 OK\r\n", LOGGED_OUT}, 0, WHOLE},
    Transcript{"searchOfThousands",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, searchAnswer(5000) + "a4 OK\r\n",
                LOGGED_OUT},
               5000, WHOLE},
    // Untagged data may come at any time: before the answer, between its
    // parts, in literals that hold what looks like a tagged answer.
    Transcript{"untaggedInAnyOrder",
               {GREETING, CAPS_PLAIN_IR,
                "* 4 EXISTS\r\n* CAPABILITY IMAP4rev1 IDLE\r\na2 OK in\r\n",
                "* OK [UIDVALIDITY 7] x\r\n* LIST () \"/\" {9}\r\na3 NO x\r\n\r\n* 9 EXISTS\r\n" + std::string(EXAMINED),
                "* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (BODY[] {10}\r\na4 OK 99\r\n)\r\n"
                "* SEARCH 1\r\n* 3 EXPUNGE\r\na4 OK\r\n",
                LOGGED_OUT},
               1, WHOLE},
    Transcript{"quotedMailbox",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, "a3 OK\r\n", "* SEARCH 1\r\na4 OK\r\n", LOGGED_OUT}, 1,
               CAPABILITY + AUTH_IR + "a3 EXAMINE \"Sent \\\"old\\\"\"\r\n" + SEARCH + LOGOUT, "alice",
               "secret", "Sent \"old\""},
    Transcript{"examineRefused", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, "a3 NO no such mailbox\r\n"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE},
    Transcript{"searchRefused", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, "a4 BAD what\r\n"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE + SEARCH},
    Transcript{"tagMismatch", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, "a9 OK [READ-ONLY] x\r\n"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE},
    Transcript{"byeDuringSearch", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, "* BYE idle\r\n"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE + SEARCH},
    Transcript{"megabyteLine",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, hugeLine(1 << 20) + "a4 OK\r\n"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE + SEARCH},
    Transcript{"endlessLiteral",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, "* 1 FETCH {4294967296}\r\n" + std::string(1000, 'x')},
               -3, CAPABILITY + AUTH_IR + EXAMINE},
    Transcript{"logoutUnanswered",
               {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, SEARCHED_TWO, SILENT}, 2, WHOLE}));

// A server that goes silent in any phase fails that phase's step in time.
INSTANTIATE_TEST_SUITE_P(Silent, ImapTranscript, testing::Values(
    Transcript{"greeting", {SILENT}, -1, ""},
    Transcript{"greetingCutShort", {"* OK no line end"}, -1, ""},
    Transcript{"capability", {GREETING, SILENT}, -1, CAPABILITY},
    Transcript{"capabilityUntaggedOnly", {GREETING, "* CAPABILITY IMAP4rev1\r\n"}, -1, CAPABILITY},
    Transcript{"login", {GREETING, CAPS_PLAIN_IR, SILENT}, -2, CAPABILITY + AUTH_IR},
    Transcript{"continuation", {GREETING, CAPS_PLAIN, SILENT}, -2, CAPABILITY + "a2 AUTHENTICATE PLAIN\r\n"},
    Transcript{"examine", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, SILENT}, -3, CAPABILITY + AUTH_IR + EXAMINE},
    Transcript{"search", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, "* SEARCH 1 2"}, -3,
               CAPABILITY + AUTH_IR + EXAMINE + SEARCH},
    Transcript{"hangupInLiteral", {GREETING, CAPS_PLAIN_IR, LOGGED_IN, "* 1 FETCH {100}\r\nabc", HANGUP},
               -3, CAPABILITY + AUTH_IR + EXAMINE}));

/* A whole check up to TLS */

struct CheckCase {
    const char *name;
    std::vector<std::string> replies;
    std::string sent;   // never a user name or a password
    // What serverLastCause has to say after the check. The result is -1 in all rows, so the cause
    // alone tells them apart.
    int cause;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class ImapCheckBeforeTls : public testing::TestWithParam<CheckCase> {};

// imap:// sends nothing but CAPABILITY and STARTTLS in clear text, and no
// answer the server gives can make it send the user or the password.
TEST_P(ImapCheckBeforeTls, FailsWithoutSendingCredentials)
{
    const CheckCase &c = GetParam();
    // Keeps the row with the silent greeting short; its time-out is the expected cause.
    lineSetTimeout(300);
    ScriptedServer server;
    serverStart(&server, c.replies);
    std::string host = "imap://127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(imapCheck(host.c_str(), "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), c.cause);
    std::string sent = serverFinish(&server);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(sent.find("alice"), std::string::npos);
    // The beginning of the AUTHENTICATE response in AUTH_IR. Together with the search for the
    // plain name this covers both login forms, and does so even if a row's own expected text were
    // to hold a login by mistake.
    EXPECT_EQ(sent.find("AGFsaWNl"), std::string::npos);
}

// In notOffered the server announces AUTH=PLAIN in clear text and the client must still not use
// it. A PREAUTH greeting means a session already logged in, in which STARTTLS is no longer
// allowed, so the client gives up although it is offered. After "a2 OK begin" any bytes count as
// TLS, and the text there ends in a failed handshake.
INSTANTIATE_TEST_SUITE_P(Starttls, ImapCheckBeforeTls, testing::Values(
    CheckCase{"notOffered", {GREETING, CAPS_PLAIN_IR}, CAPABILITY, SERVER_CAUSE_TLS_NO_STLS},
    CheckCase{"refused", {GREETING, "* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n", "a2 NO not now\r\n"},
              CAPABILITY + "a2 STARTTLS\r\n", SERVER_CAUSE_TLS_NO_STLS},
    CheckCase{"preauthInClear", {"* PREAUTH welcome\r\n", "* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n"},
              CAPABILITY, SERVER_CAUSE_TLS_NO_STLS},
    CheckCase{"garbageInsteadOfHandshake",
              {GREETING, "* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK\r\n", "a2 OK begin\r\nnot tls at all\r\n"},
              CAPABILITY + "a2 STARTTLS\r\n", SERVER_CAUSE_TLS_HANDSHAKE},
    CheckCase{"byeGreeting", {"* BYE too busy\r\n"}, "", SERVER_CAUSE_CLOSED},
    CheckCase{"silentGreeting", {SILENT}, "", SERVER_CAUSE_TIMEOUT}));

/* IDLE */

const std::vector<std::string> OPENED = {GREETING, CAPS_PLAIN_IR, LOGGED_IN, EXAMINED, SEARCHED_TWO};
// What the client sends while it is given OPENED; the two must be changed together. It ends with
// tag a4 and no LOGOUT, so the first command of the wait is a5.
const std::string OPENING = CAPABILITY + AUTH_IR + EXAMINE + SEARCH;

struct IdleCase {
    const char *name;
    std::vector<std::string> replies;   // after the count
    bool woken;                         // the wake descriptor is readable from the start
    // Limit of the whole wait in milliseconds. Rows with IMAP_NO_TIMEOUT must be ended by the
    // server, the wake or the read time-out of a reply that is due.
    unsigned timeoutMs;
    int end;                            // of imapIdle
    std::string sent;                   // after the count
};

void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

class ImapIdleWait : public testing::TestWithParam<IdleCase> {};

// Opens a session up to its count of 2, waits once, and compares how the wait ended and what was
// sent for it.
TEST_P(ImapIdleWait, EndsAsTold)
{
    const IdleCase &c = GetParam();
    lineSetTimeout(300);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    if (c.woken) {
        // Written before the wait begins, so the wake is already pending when imapIdle starts. It
        // must still end the IDLE in order and not leave the command open.
        ASSERT_EQ(write(wake[1], "x", 1), 1);
    }
    std::vector<std::string> replies = OPENED;
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    ScriptedServer server;
    serverStart(&server, replies);
    ImapSession session;
    // Logs in and counts in one go, so on return the server stands at the first of the row's own
    // replies.
    ASSERT_EQ(imapPlainOpen(server.port, "alice", "secret", &session), 2);
    EXPECT_EQ(imapIdle(&session, wake[0], c.timeoutMs), c.end);
    // Closing sends no LOGOUT: the bytes compared next have to end with what the wait itself sent.
    imapClose(&session);
    EXPECT_EQ(serverFinish(&server), OPENING + c.sent);
    close(wake[0]);
    close(wake[1]);
}

const std::string IDLE = "a5 IDLE\r\n";
// DONE carries no tag; the server's answer to it comes under the tag of the IDLE it ends.
const std::string DONE = "DONE\r\n";

// Changes in the mailbox end the wait, also when they come before the "+"; an untagged OK does
// not, and that row runs on to its 200 ms. DONE is sent only while the command is running: not
// after BYE, a hang-up or a refusal. When DONE stays unanswered the session fails after the 300 ms
// set for reads, even with no limit on the wait.
INSTANTIATE_TEST_SUITE_P(Ends, ImapIdleWait, testing::Values(
    IdleCase{"exists", {"+ idling\r\n* 3 EXPUNGE\r\n* 4 EXISTS\r\n", "a5 OK done\r\n"}, false,
             IMAP_NO_TIMEOUT, IMAP_IDLE_NOTICE, IDLE + DONE},
    IdleCase{"flagsChanged", {"+ idling\r\n* 2 FETCH (FLAGS (\\Seen))\r\n", "a5 OK done\r\n"}, false,
             IMAP_NO_TIMEOUT, IMAP_IDLE_NOTICE, IDLE + DONE},
    IdleCase{"noticeBeforeContinuation", {"* 5 EXISTS\r\n+ idling\r\n", "a5 OK done\r\n"}, false,
             IMAP_NO_TIMEOUT, IMAP_IDLE_NOTICE, IDLE + DONE},
    IdleCase{"woken", {"+ idling\r\n", "a5 OK done\r\n"}, true, IMAP_NO_TIMEOUT, IMAP_IDLE_WAKE,
             IDLE + DONE},
    IdleCase{"timeout", {"+ idling\r\n", "a5 OK done\r\n"}, false, 200, IMAP_IDLE_TIMEOUT, IDLE + DONE},
    IdleCase{"keepAliveIsNoNotice", {"+ idling\r\n* OK still here\r\n", "a5 OK done\r\n"}, false, 200,
             IMAP_IDLE_TIMEOUT, IDLE + DONE},
    IdleCase{"byeDuringIdle", {"+ idling\r\n* BYE server shutting down\r\n"}, false, IMAP_NO_TIMEOUT,
             IMAP_IDLE_FAILED, IDLE},
    IdleCase{"hangupDuringIdle", {"+ idling\r\n", HANGUP}, false, IMAP_NO_TIMEOUT, IMAP_IDLE_FAILED, IDLE},
    IdleCase{"refused", {"a5 NO not now\r\n"}, false, IMAP_NO_TIMEOUT, IMAP_IDLE_FAILED, IDLE},
    IdleCase{"tagMismatchAfterDone", {"+ idling\r\n", "a4 OK done\r\n"}, true, IMAP_NO_TIMEOUT,
             IMAP_IDLE_FAILED, IDLE + DONE},
    IdleCase{"silentAfterDone", {"+ idling\r\n", SILENT}, true, IMAP_NO_TIMEOUT, IMAP_IDLE_FAILED,
             IDLE + DONE},
    IdleCase{"silentBeforeContinuation", {SILENT}, false, IMAP_NO_TIMEOUT, IMAP_IDLE_FAILED, IDLE}));

TEST(ImapIdle, NotOfferedSendsNothing)
{
    lineSetTimeout(300);
    ScriptedServer server;
    // The capabilities before the login name IDLE and those after it do not. The later list
    // counts, so imapIdle has to fail at once without sending a byte.
    serverStart(&server, {GREETING, CAPS_PLAIN_IR, "a2 OK [CAPABILITY IMAP4rev1] in\r\n", EXAMINED,
                          SEARCHED_TWO});
    ImapSession session;
    ASSERT_EQ(imapPlainOpen(server.port, "alice", "secret", &session), 2);
    EXPECT_EQ(imapIdle(&session, -1, 100), IMAP_IDLE_FAILED);
    imapClose(&session);
    EXPECT_EQ(serverFinish(&server), OPENING);
}

// A long wait goes in several IDLE commands, each ended with DONE and
// answered before the next.
TEST(ImapIdle, RenewedWithinItsTime)
{
    lineSetTimeout(2000);
    // With a renewal every 50 ms, the wait of 400 ms below takes about eight commands.
    imapSetIdleRenew(50);
    std::vector<std::string> replies = OPENED;
    // Two replies a round, one for the IDLE line and one for DONE. Tags 5 to 59 give 55 rounds,
    // far more than the wait needs, so the script does not run out.
    for (int tag = 5; tag < 60; tag++) {
        replies.push_back("+ idling\r\n");
        replies.push_back("a" + std::to_string(tag) + " OK done\r\n");
    }
    ScriptedServer server;
    serverStart(&server, replies);
    ImapSession session;
    ASSERT_EQ(imapPlainOpen(server.port, "alice", "secret", &session), 2);
    EXPECT_EQ(imapIdle(&session, -1, 400), IMAP_IDLE_TIMEOUT);
    imapClose(&session);
    // The opening is cut off by its length, which holds because the count of 2 above needs all of
    // its commands to have been sent.
    std::string sent = serverFinish(&server).substr(OPENING.size());
    std::string expected;
    int idles = 0;
    // Counts the commands, stepping one byte past each hit so that the same one is not found
    // again.
    for (size_t at = 0; (at = sent.find(" IDLE\r\n", at)) != std::string::npos; at++) idles++;
    // How many rounds fit depends on the machine, so the expected text is built from the number
    // seen. What is fixed is the form: tags without gaps and a DONE after each IDLE, the last one
    // included.
    for (int tag = 5; tag < 5 + idles; tag++) expected += "a" + std::to_string(tag) + " IDLE\r\n" + DONE;
    // Fewer than two would mean that the wait was never renewed, and the comparison below would
    // prove nothing about it.
    EXPECT_GE(idles, 2);
    EXPECT_EQ(sent, expected);
}

// Port 0 is refused by the parser, so nothing is connected; the caller gets the same -1 as for a
// failed connection, with the cause of a host not found.
TEST(ImapCheck, UnparsedHostFailsAsConnection)
{
    EXPECT_EQ(imapCheck("imaps://h:0", "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_NOT_FOUND);
}

TEST(ImapCheck, NothingListeningFailsAsConnection)
{
    std::string host = "imaps://127.0.0.1:" + std::to_string(closedPort());
    EXPECT_EQ(imapCheck(host.c_str(), "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_REFUSED);
}

}  // namespace

/* Several folders against a scripted server: what Dovecot does not make */

namespace {

struct FoldersTranscript {
    const char *name;
    const char *folders;                 // FOLDERS
    std::vector<std::string> replies;    // after the greeting, the capabilities and the login
    // The sum of the unseen messages over the folders in found.
    long count;
    std::vector<std::string> found;      // the folders counted, in order
    std::string sent;                    // after CAPABILITY and the login
};

void PrintTo(const FoldersTranscript &t, std::ostream *os) { *os << t.name; }

// Everything the folder code can use, announced after the login: NOTIFY for pushes, LIST-STATUS
// for counts within the listing, SPECIAL-USE for marked folders.
const char *const LOGGED_IN_ALL = "a2 OK [CAPABILITY IMAP4rev1 IDLE NOTIFY LIST-STATUS SPECIAL-USE] in\r\n";
// One answer with an odd case per line. The counts are 2 for INBOX, 7 for All and 1 for the quoted
// name. Late has no STATUS line, so the client must ask for it separately. Long is named by a
// literal, whose bytes the reader drops, so its name is not known.
const std::string ODD_LIST =
    "* LIST (\\HasChildren \\Noselect) \"/\" Box\r\n"
    "* LIST () \"/\" INBOX\r\n* STATUS INBOX (UIDNEXT 5 UIDVALIDITY 9 UNSEEN 2)\r\n"
    "* LIST (\\All) \"/\" All\r\n* STATUS All (UIDNEXT 1 UIDVALIDITY 1 UNSEEN 7)\r\n"
    "* LIST (\\NonExistent) \"/\" Gone\r\n"
    "* LIST () \"/\" \"Box/With \\\"quote\\\"\"\r\n"
    "* STATUS \"Box/With \\\"quote\\\"\" (UIDNEXT 3 UIDVALIDITY 4 UNSEEN 1)\r\n"
    "* LIST () \"/\" Late\r\n"
    "* LIST () \"/\" {4}\r\nLong\r\n"
    "a3 OK\r\n";
// Lists and counts in one command. The answers give the three values in another order than asked,
// so they have to be told apart by name and not by place.
const std::string LIST_STATUS = "a3 LIST \"\" \"*\" RETURN (SPECIAL-USE STATUS (UIDVALIDITY UIDNEXT UNSEEN))\r\n";
// Without a tag, which each row puts in front. The folder that is open is covered by SELECTED and
// still stands in the list of names as well.
const std::string NOTIFY_TWO = "NOTIFY SET (SELECTED (MessageNew MessageExpunge FlagChange)) "
                               "(MAILBOXES (\"INBOX\" \"Box/With \\\"quote\\\"\") (MessageNew MessageExpunge FlagChange))\r\n";

// With the star the sum is 2 + 1 = 3, as All is special and Late is gone; by name it is 7 + 4 =
// 11. When NOTIFY with names is refused the client tries once more for all personal folders, and
// only after a second refusal does it fall back to polling.
const FoldersTranscript foldersTranscripts[] = {
    // \Noselect, \NonExistent and \All left out; a folder gone before its
    // STATUS drops out; one named by a literal is not kept.
    {"everyFolder", "*",
     {ODD_LIST, "a4 NO [NONEXISTENT] gone\r\n", "a5 OK [READ-ONLY] x\r\n", "a6 OK\r\n"}, 3,
     {"INBOX", "Box/With \"quote\""},
     LIST_STATUS + "a4 STATUS \"Late\" (UIDVALIDITY UIDNEXT UNSEEN)\r\na5 EXAMINE \"INBOX\"\r\na6 " + NOTIFY_TWO},
    // Named, a special folder counts; the first named is waited on when
    // INBOX is not watched; NOTIFY refused: the session polls.
    {"namedWithoutInbox", "All, Late",
     {ODD_LIST, "* STATUS Late (UNSEEN 4 UIDNEXT 9 UIDVALIDITY 2)\r\na4 OK\r\n", "a5 OK [READ-ONLY] x\r\n",
      "a6 NO [NOTIFICATIONOVERFLOW] no\r\n", "a7 NO no\r\n"},
     11, {"All", "Late"},
     LIST_STATUS + "a4 STATUS \"Late\" (UIDVALIDITY UIDNEXT UNSEEN)\r\na5 EXAMINE \"All\"\r\n"
                   "a6 NOTIFY SET (SELECTED (MessageNew MessageExpunge FlagChange)) (MAILBOXES (\"All\" \"Late\") "
                   "(MessageNew MessageExpunge FlagChange))\r\n"
                   "a7 NOTIFY SET (SELECTED (MessageNew MessageExpunge FlagChange)) (PERSONAL (MessageNew "
                   "MessageExpunge FlagChange))\r\n"},
};

class ImapFoldersTranscript : public testing::TestWithParam<FoldersTranscript> {};

// A session on the scripted server watching folders, its greeting and
// capabilities read: ready for the login.
void openWithFolders(const ScriptedServer &server, ImapFolders *folders, ImapSession *session)
{
    ServerAddress address;
    ServerPeer peer;
    // A failed assertion in a helper returns from the helper only, so callers check
    // HasFatalFailure before they use the session.
    ASSERT_TRUE(serverParseHost(("127.0.0.1:" + std::to_string(server.port)).c_str(), &address));
    imapBegin(session, serverConnect(&address, &peer));
    // The session holds a pointer and the count is written through it, so the folders must live as
    // long as the session is used. Null stands for a session without folders.
    session->folders = folders;
    // The greeting has to be read first, or it would be taken for the answer to CAPABILITY. This
    // uses up tag a1, so the caller's next command is a2.
    ASSERT_TRUE(imapGreeting(session) && imapCapability(session));
}

TEST_P(ImapFoldersTranscript, CountsAndSendsExactly)
{
    const FoldersTranscript &t = GetParam();
    lineSetTimeout(10000);
    ScriptedServer server;
    std::vector<std::string> replies = {GREETING, CAPS_PLAIN_IR, LOGGED_IN_ALL};
    replies.insert(replies.end(), t.replies.begin(), t.replies.end());
    serverStart(&server, replies);
    ImapFolders folders;
    ASSERT_TRUE(imapFoldersParse(t.folders, &folders));
    ImapSession session;
    openWithFolders(server, &folders, &session);
    if (HasFatalFailure()) return;
    // Does the login, the listing, the missing counts, EXAMINE and NOTIFY. With folders set the
    // INBOX given here does not decide what is opened: the second row expects EXAMINE of All.
    EXPECT_EQ(imapCount(&session, "alice", "secret", "INBOX"), t.count);
    std::vector<std::string> found;
    for (const ImapFolderCount &folder : folders.found) found.push_back(folder.name);
    EXPECT_EQ(found, t.found);
    // Only that row has both of its NOTIFY commands refused, so it alone must be left polling.
    EXPECT_EQ(imapKeptPolls(&session), t.name == std::string("namedWithoutInbox") ? 1 : 0);
    imapClose(&session);
    EXPECT_EQ(serverFinish(&server), CAPABILITY + AUTH_IR + t.sent);
}

// Test names come from the rows, which therefore need unique names of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Folders, ImapFoldersTranscript, testing::ValuesIn(foldersTranscripts),
                         [](const auto &row) { return std::string(row.param.name); });

// More than IMAP_FOLDERS_MAX folders: the first ones in the server's order,
// and NOTIFY for every personal folder, as no list of names holds them.
TEST(ImapFolders, TheFirstThousandAreWatched)
{
    lineSetTimeout(10000);
    std::string list;
    // One unseen message in each folder makes the sum equal to the number of folders taken, and
    // five more than the limit shows exactly how many are left out.
    for (int i = 0; i < IMAP_FOLDERS_MAX + 5; i++)
        list += "* LIST () \"/\" F" + std::to_string(i) + "\r\n* STATUS F" + std::to_string(i) +
                " (UIDNEXT 2 UIDVALIDITY 1 UNSEEN 1)\r\n";
    ScriptedServer server;
    serverStart(&server, {GREETING, CAPS_PLAIN_IR, LOGGED_IN_ALL, list + "a3 OK\r\n", "a4 OK [READ-ONLY] x\r\n",
                          "a5 OK\r\n"});
    ImapFolders folders;
    ASSERT_TRUE(imapFoldersParse("*", &folders));
    ImapSession session;
    openWithFolders(server, &folders, &session);
    if (HasFatalFailure()) return;
    EXPECT_EQ(imapCount(&session, "alice", "secret", "INBOX"), IMAP_FOLDERS_MAX);
    EXPECT_EQ(folders.found.size(), size_t(IMAP_FOLDERS_MAX));
    EXPECT_EQ(folders.found.back().name, "F" + std::to_string(IMAP_FOLDERS_MAX - 1));
    // Folders past the limit are counted here but not kept, and their unseen messages are not in
    // the sum.
    EXPECT_EQ(folders.beyond, 5u);
    EXPECT_EQ(imapKeptPolls(&session), 0);
    imapClose(&session);
    // There is no INBOX in this list, so the first folder is the one opened. The form of NOTIFY
    // with names is not even tried, as the names kept are not all there are.
    EXPECT_EQ(serverFinish(&server), CAPABILITY + AUTH_IR + LIST_STATUS + "a4 EXAMINE \"F0\"\r\n" +
                                         "a5 NOTIFY SET (SELECTED (MessageNew MessageExpunge FlagChange)) "
                                         "(PERSONAL (MessageNew MessageExpunge FlagChange))\r\n");
}

// FOLDERS as the profile holds it, into the names sent.
struct FoldersForm {
    const char *text;
    // 0 when the text holds no name at all, a name that is not valid UTF-8 or an escaped zero
    // byte. One bad name refuses the whole text.
    int parsed;
    // Set by a bare star only, and wanted is empty then.
    bool all;
    // In modified UTF-7, as the names are compared with those the server lists.
    std::vector<std::string> wanted;
};

// The text is split at commas and trimmed before the escapes are undone. So a%2Cb is one name with
// a comma, and %20x%20 keeps its spaces while those around a plain name go. Empty parts are
// skipped and repeated names kept once; case matters except for INBOX, so Lists and lists are two
// folders.
TEST(ImapFolders, ParsesTheProfilesForm)
{
    const FoldersForm forms[] = {
        {"*", 1, true, {}},
        {" * ", 1, true, {}},
        {"INBOX,Lists", 1, false, {"INBOX", "Lists"}},
        {"inbox , Lists/pollnap,,", 1, false, {"INBOX", "Lists/pollnap"}},
        {"a%2Cb,c%25d", 1, false, {"a,b", "c%d"}},
        {"%2A", 1, false, {"*"}},                              // an escaped star is a folder's name
        {"Entw\xC3\xBCrfe,&", 1, false, {"Entw&APw-rfe", "&-"}},
        {"Lists,lists,Lists", 1, false, {"Lists", "lists"}},
        {"%20x%20", 1, false, {" x "}},
        {"", 0, false, {}},
        {" , ", 0, false, {}},
        {"a\xFF", 0, false, {}},
        {"a%00b", 0, false, {}},
    };
    for (const FoldersForm &form : forms) {
        ImapFolders folders;
        EXPECT_EQ(imapFoldersParse(form.text, &folders), form.parsed) << form.text;
        // What a refused text leaves in folders is not looked at.
        if (!form.parsed) continue;
        EXPECT_EQ(folders.all, form.all) << form.text;
        EXPECT_EQ(folders.wanted, form.wanted) << form.text;
    }
}

// Names chosen from the server's list, into the profile's form and back.
TEST(ImapFolders, ChosenNamesGoIntoTheProfilesForm)
{
    const struct {
        std::vector<std::string> names;
        const char *spec;
    } rows[] = {
        {{}, ""},
        {{"INBOX", "Lists/pollnap"}, "INBOX,Lists/pollnap"},
        {{"a,b", "c%d"}, "a%2Cb,c%25d"},
        {{" x ", "in side"}, "%20x%20,in side"},
        {{"*"}, "%2A"},
        {{"*", "a"}, "%2A,a"},
        {{"Entw\xC3\xBCrfe"}, "Entw\xC3\xBCrfe"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(imapFoldersSpec(row.names), row.spec);
        // Filled on purpose: the call must replace what is there, also when the text is empty and
        // gives no names.
        std::vector<std::string> back = {"left over"};
        EXPECT_EQ(imapFoldersNames(row.spec, &back), 0) << row.spec;
        EXPECT_EQ(back, row.names) << row.spec;
    }
    std::vector<std::string> back;
    // 1 means every folder, which has no names to give, so the list comes back empty. The caller
    // needs this result to tell the star from an empty text, which gives 0.
    EXPECT_EQ(imapFoldersNames(" * ", &back), 1);
    EXPECT_TRUE(back.empty());
}

// The list to choose from: selectable folders in the server's order, once
// each, in UTF-8, the special ones marked; special uses asked for only
// where offered. The cases: listed; refused (the session goes on);
// broken off (it does not).
TEST(ImapFolders, TheListToChooseFrom)
{
    // Box cannot be selected, Gone does not exist and Long comes as a literal, so these are left
    // out. The last line names INBOX once more in small letters and must not show up a second
    // time. Four names remain.
    const std::string list = "* LIST (\\HasChildren \\Noselect) \"/\" Box\r\n"
                             "* LIST () \"/\" INBOX\r\n"
                             "* LIST (\\Junk) \"/\" Spam\r\n"
                             "* LIST (\\NonExistent) \"/\" Gone\r\n"
                             "* LIST () \"/\" \"Box/With \\\"quote\\\"\"\r\n"
                             "* LIST () \"/\" Entw&APw-rfe\r\n"
                             "* LIST () \"/\" {4}\r\nLong\r\n"
                             "* LIST () \"/\" inbox\r\n";
    const struct {
        const char *name;
        bool specialUse;
        std::string reply;
        // Two separate answers: goesOn is the return value and tells whether the session can still
        // be used, listed whether the list is complete. A refusal gives 1 and 0, a broken
        // connection 0 and 0.
        int goesOn, listed;
        std::string sent;
    } rows[] = {
        {"listed", true, list + "a2 OK\r\n", 1, 1, "a2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"},
        {"without special use", false, list + "a2 OK\r\n", 1, 1, "a2 LIST \"\" \"*\"\r\n"},
        {"refused", true, "a2 NO not now\r\n", 1, 0, "a2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"},
        {"broken off", true, list, 0, 0, "a2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        lineSetTimeout(10000);
        ScriptedServer server;
        std::vector<std::string> script = {GREETING, CAPS_PLAIN_IR, row.reply};
        // Hangs up where the tagged answer should come, so the client sees the end at once and
        // need not wait out the 10 seconds.
        if (!row.goesOn) script.push_back(HANGUP);
        serverStart(&server, script);
        ImapSession session;
        openWithFolders(server, nullptr, &session);
        if (HasFatalFailure()) return;
        // No login takes place here, and the capabilities read before it do not name SPECIAL-USE,
        // so the bit is added by hand to those already there.
        if (row.specialUse) session.caps |= IMAP_CAP_SPECIAL_USE;
        ImapFolderChoices choices;
        // Leftovers must not survive into a complete list.
        choices.names = {"left over"};
        EXPECT_EQ(imapFoldersChoices(&session, &choices), row.goesOn);
        EXPECT_EQ(choices.listed, row.listed);
        if (row.listed) {
            EXPECT_EQ(choices.names,
                      (std::vector<std::string>{"INBOX", "Spam", "Box/With \"quote\"", "Entw\xC3\xBCrfe"}));
            // One flag for each name at the same index; only Spam, the second, was marked by the
            // server.
            EXPECT_EQ(choices.special, (std::vector<char>{0, 1, 0, 0}));
        }
        imapClose(&session);
        EXPECT_EQ(serverFinish(&server), CAPABILITY + row.sent);
    }
}

// The emoji is U+1F600, beyond 16 bits, so it goes as the surrogates D83D and DE00, whose four
// bytes give 2D3eAA in base64. D83D alone is 2D0, which stands for no character, so that name is
// shown as the server sent it.
TEST(ImapFolders, NamesComeBackFromModifiedUtf7)
{
    const struct {
        const char *utf7, *utf8;
    } names[] = {
        {"Entw&APw-rfe", "Entw\xC3\xBCrfe"},
        {"&-", "&"},
        {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"&2D3eAA-", "\xF0\x9F\x98\x80"},   // a pair of surrogates
        {"&broken", "&broken"},                 // kept as it came
        {"&2D0-", "&2D0-"},                     // a lone surrogate
        {"plain", "plain"},
    };
    for (const auto &name : names) {
        char out[256];
        imapMailboxText(name.utf7, out, sizeof out);
        EXPECT_STREQ(out, name.utf8) << name.utf7;
        char back[256];
        // The two malformed names have no way back: an ampersand in a text is written as &-, so
        // &broken would come out as &-broken.
        if (strcmp(name.utf7, "&broken") && strcmp(name.utf7, "&2D0-")) {
            ASSERT_TRUE(imapMailboxName(name.utf8, back, sizeof back));
            EXPECT_STREQ(back, name.utf7);
        }
    }
}

}  // namespace
