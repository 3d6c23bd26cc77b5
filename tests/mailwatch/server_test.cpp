// The server layer: one reading of every host form for both protocols, and
// the connection's failures as causes.
#include "mailwatch/imaphost.h"
#include "mailwatch/line.h"
#include "mailwatch/pop3.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/scripted_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/* Host forms */

struct FormCase {
    const char *host;
    int ok;                  // of serverParseHost
    int protocol;
    const char *name;
    int bracketed;
    int port;
    int implicitTls;
    int startTls;
    const char *path;
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << '"' << c.host << '"'; }

class ServerHost : public testing::TestWithParam<FormCase> {};

TEST_P(ServerHost, Parses)
{
    const FormCase &c = GetParam();
    ServerAddress a;
    ASSERT_EQ(serverParseHost(c.host, &a), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(a.protocol, c.protocol);
    EXPECT_STREQ(a.name, c.name);
    EXPECT_EQ(a.bracketed, c.bracketed);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.implicitTls, c.implicitTls);
    EXPECT_EQ(a.startTls, c.startTls);
    EXPECT_STREQ(a.path, c.path);
}

const int POP3 = SERVER_POP3, IMAP = SERVER_IMAP;

INSTANTIATE_TEST_SUITE_P(Forms, ServerHost, testing::Values(
    // Every scheme, with and without a port, and the bare forms.
    FormCase{"pop3s://mail.example", 1, POP3, "mail.example", 0, 995, 1, 0, ""},
    FormCase{"pop3://mail.example", 1, POP3, "mail.example", 0, 110, 0, 1, ""},
    FormCase{"mail.example", 1, POP3, "mail.example", 0, 110, 0, 0, ""},
    FormCase{"mail.example:2110", 1, POP3, "mail.example", 0, 2110, 0, 0, ""},
    FormCase{"mail.example:995", 1, POP3, "mail.example", 0, 995, 1, 0, ""},    // bare :995 is pop3s
    FormCase{"pop3://mail.example:995", 1, POP3, "mail.example", 0, 995, 0, 1, ""},   // named: STLS
    FormCase{"POP3S://h:1995", 1, POP3, "h", 0, 1995, 1, 0, ""},
    FormCase{"imaps://mail.example", 1, IMAP, "mail.example", 0, 993, 1, 0, ""},
    FormCase{"imap://mail.example", 1, IMAP, "mail.example", 0, 143, 0, 1, ""},
    FormCase{"Imap://h:1143", 1, IMAP, "h", 0, 1143, 0, 1, ""},
    FormCase{"h:993", 1, POP3, "h", 0, 993, 0, 0, ""},     // only a scheme asks for IMAP
    // Addresses: IPv4 as written, IPv6 only in brackets.
    FormCase{"127.0.0.1:2110", 1, POP3, "127.0.0.1", 0, 2110, 0, 0, ""},
    FormCase{"[::1]", 1, POP3, "::1", 1, 110, 0, 0, ""},
    FormCase{"[::1]:995", 1, POP3, "::1", 1, 995, 1, 0, ""},
    FormCase{"pop3s://[2001:db8::7]:1995", 1, POP3, "2001:db8::7", 1, 1995, 1, 0, ""},
    FormCase{"imaps://[::1]:8993/INBOX", 1, IMAP, "::1", 1, 8993, 1, 0, "INBOX"},
    FormCase{"::1", 0},
    FormCase{"::1:995", 0},
    FormCase{"fe80::1", 0},
    FormCase{"imaps://::1", 0},
    FormCase{"imaps://2001:db8::7/INBOX", 0},
    FormCase{"[::1", 0},
    FormCase{"[::1]x", 0},
    FormCase{"[::1]:", 0},
    FormCase{"[]", 0},
    FormCase{"[127.0.0.1]", 0},
    FormCase{"[mail.example]", 0},
    // Ports out of range or no number.
    FormCase{"h:1", 1, POP3, "h", 0, 1, 0, 0, ""},
    FormCase{"h:65535", 1, POP3, "h", 0, 65535, 0, 0, ""},
    FormCase{"h:", 0},
    FormCase{"h:0", 0},
    FormCase{"h:65536", 0},
    FormCase{"h:99999", 0},
    FormCase{"h:000110", 0},
    FormCase{"h:-1", 0},
    FormCase{"h:+1", 0},
    FormCase{"h:11o", 0},
    FormCase{"h:1:2", 0},
    FormCase{"imaps://h:70000", 0},
    // A user, an escape or a blank is no part of a server name.
    FormCase{"alice@h", 0},
    FormCase{"imaps://alice@h", 0},
    FormCase{"pop3s://alice@h", 0},
    FormCase{"h%41", 0},
    FormCase{"imap://h%2Eexample", 0},
    FormCase{"h x", 0},
    FormCase{"", 0},
    FormCase{"pop3s://", 0},
    FormCase{"imaps://", 0},
    FormCase{"pop3://:110", 0},
    FormCase{"pop3x://h", 0},
    // Mailboxes: IMAP's only, escapes decoded.
    FormCase{"imaps://h/", 1, IMAP, "h", 0, 993, 1, 0, ""},
    FormCase{"imaps://h:1993/Work", 1, IMAP, "h", 0, 1993, 1, 0, "Work"},
    FormCase{"imap://h/INBOX/Lists", 1, IMAP, "h", 0, 143, 0, 1, "INBOX/Lists"},
    FormCase{"imaps://h/Sent%20Items", 1, IMAP, "h", 0, 993, 1, 0, "Sent Items"},
    FormCase{"imaps://h/Entw%C3%BCrfe", 1, IMAP, "h", 0, 993, 1, 0, "Entw\xC3\xBCrfe"},
    FormCase{"imaps://h/100%25", 1, IMAP, "h", 0, 993, 1, 0, "100%"},
    FormCase{"imaps://h/a%zz", 0},
    FormCase{"imaps://h/a%4", 0},
    FormCase{"imaps://h/a%00", 0},
    FormCase{"pop3s://h/INBOX", 0},
    FormCase{"h/INBOX", 0},
    FormCase{"h:110/", 0}));

// Both sessions read the server part of a host alike: what one takes, the
// other takes with the same name and port, and what one refuses, so does
// the other.
class SameServerPart : public testing::TestWithParam<const char *> {};

TEST_P(SameServerPart, ForBothProtocols)
{
    std::string part = GetParam();
    ServerAddress pop;
    ImapAddress imap;
    int popOk = serverParseHost(("pop3s://" + part).c_str(), &pop);
    int imapOk = imapParseHost(("imaps://" + part).c_str(), &imap);
    ASSERT_EQ(popOk, imapOk);
    if (!popOk) return;
    EXPECT_STREQ(pop.name, imap.name);
    EXPECT_EQ(pop.bracketed, imap.bracketed);
    if (part.find(':') != std::string::npos && part.back() != ']') {
        EXPECT_EQ(pop.port, imap.port);   // named, so no scheme's default
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, SameServerPart, testing::Values(
    "mail.example", "mail.example:1234", "127.0.0.1:7", "[::1]", "[::1]:8000", "[fe80::1%25eth0]",
    "::1", "fe80::1:995", "h:1:2", "alice@h", "h%41", "h:", "h:0", "h:65536", "[::1", "[h]", ""));

TEST(ServerHost, OnlyImapSchemesNameImap)
{
    EXPECT_EQ(serverProtocolOf("imaps://h"), SERVER_IMAP);
    EXPECT_EQ(serverProtocolOf("IMAP://h"), SERVER_IMAP);
    EXPECT_EQ(serverProtocolOf("imap:/h"), SERVER_POP3);
    EXPECT_EQ(serverProtocolOf("h:143"), SERVER_POP3);
    EXPECT_EQ(serverProtocolOf("pop3s://h"), SERVER_POP3);
}

// Each session refuses the other's hosts before it connects anywhere.
TEST(ServerHost, EachSessionTakesOnlyItsOwnHosts)
{
    ImapAddress imap;
    EXPECT_EQ(imapParseHost("pop3s://h", &imap), 0);
    EXPECT_EQ(imapParseHost("h:993", &imap), 0);
    EXPECT_EQ(popCheck("imaps://127.0.0.1:1", "alice", "secret"), -1);
    EXPECT_EQ(serverLastCause(), SERVER_CAUSE_NOT_FOUND);
}

/* Connecting */

struct ConnectCase {
    const char *name;
    std::string host;    // "PORT" stands for a port where nothing listens
    int result;          // of serverConnect
    int cause;
};

void PrintTo(const ConnectCase &c, std::ostream *os) { *os << c.name; }

class ServerConnect : public testing::TestWithParam<ConnectCase> {};

TEST_P(ServerConnect, FailsWithItsCause)
{
    const ConnectCase &c = GetParam();
    std::string host = c.host;
    size_t at = host.find("PORT");
    if (at != std::string::npos) host.replace(at, 4, std::to_string(closedPort()));
    ServerAddress address;
    ServerPeer peer;
    ASSERT_EQ(serverParseHost(host.c_str(), &address), 1);
    serverClearCause();
    EXPECT_EQ(serverConnect(&address, &peer), c.result);
    EXPECT_EQ(serverLastCause(), c.cause);
}

INSTANTIATE_TEST_SUITE_P(Failures, ServerConnect, testing::Values(
    ConnectCase{"nothingListening", "127.0.0.1:PORT", -3, SERVER_CAUSE_REFUSED},
    ConnectCase{"nameWithoutAddress", "mail.invalid", -1, SERVER_CAUSE_NOT_FOUND},
    ConnectCase{"digitFirstButNoAddress", "1.2.3.4.5", -1, SERVER_CAUSE_NOT_FOUND}));

// What TLS will verify: an address as the one connected to, a name as
// written.
TEST(ServerConnect, PeerIsTheAddressOrTheName)
{
    struct { const char *form; const char *peer; int isAddress; bool ipv6; } cases[] = {
        {"127.1:PORT", "127.0.0.1", 1, false},
        {"localhost:PORT", "localhost", 0, false},
        {"[0:0::1]:PORT", "::1", 1, true},
    };
    for (const auto &c : cases) {
        if (c.ipv6 && !haveIpv6Loopback()) continue;
        ScriptedServer server;
        server.ipv6 = c.ipv6;
        serverStart(&server, {"+OK\r\n"});
        std::string host = c.form;
        host.replace(host.find("PORT"), 4, std::to_string(server.port));
        ServerAddress address;
        ServerPeer peer;
        ASSERT_EQ(serverParseHost(host.c_str(), &address), 1) << c.form;
        int stream = serverConnect(&address, &peer);
        ASSERT_GE(stream, 0) << c.form;
        EXPECT_STREQ(peer.name, c.peer) << c.form;
        EXPECT_EQ(peer.isAddress, c.isAddress) << c.form;
        lineClose(stream);
        serverFinish(&server);
    }
}

}  // namespace
