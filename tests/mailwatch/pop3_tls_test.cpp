// The POP3 session over TLS against the scripted server: pop3s:// and STLS
// with a certificate the test trusts, and the ways a server can fail to prove
// itself, each of which must end the check before the user name goes out.
// Also IPv6: addresses in brackets, and names with addresses of both families.
#include "mailwatch/line.h"
#include "mailwatch/pop3.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/scripted_server.h"
#include "tests/mailwatch/tls_fixture.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const GREETING = "+OK POP3 ready\r\n";
const char *const OK = "+OK\r\n";
const char *const STAT3 = "+OK 3 120\r\n";
const std::string STLS = "STLS\r\n";
const std::string WHOLE = "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n";

std::string withPort(const std::string &host, int port)
{
    return host + ":" + std::to_string(port);
}

struct TlsCase {
    const char *name;
    const char *certificate;            // what the server sends
    std::string host;                   // the port is added
    std::vector<std::string> replies;   // the server's script
    int result;                         // of popCheck
    int cause;                          // serverLastCause after it
    std::string received;               // what the client sent, decrypted; for failures
                                        // only the beginning in clear, if anything
    unsigned timeout = 5000;            // ms for each step
};

void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }

class TlsCheck : public Tls, public testing::WithParamInterface<TlsCase> {};

// Whatever happens, no user name or password crosses the wire in clear: not
// before the handshake, not after a failed one.
TEST_P(TlsCheck, GivesResultAndCauseAndNeverSendsTheLoginInClear)
{
    const TlsCase &c = GetParam();
    lineSetTimeout(c.timeout);
    ScriptedServer server;
    serve(&server, c.certificate, c.replies);
    EXPECT_EQ(popCheck(withPort(c.host, server.port).c_str(), "alice", "secret"), c.result);
    EXPECT_EQ(serverLastCause(), c.cause) << serverCauseText(serverLastCause());
    std::string received = serverFinish(&server);
    if (c.result >= 0)
        EXPECT_EQ(received, c.received);
    else
        EXPECT_EQ(received.substr(0, c.received.size()), c.received);
    EXPECT_EQ(server.wire.find("alice"), std::string::npos);
    EXPECT_EQ(server.wire.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Trusted, TlsCheck, testing::Values(
    TlsCase{"implicitByName", "good", "pop3s://localhost", {TLS, GREETING, OK, OK, STAT3, OK}, 3,
            SERVER_CAUSE_NONE, WHOLE},
    TlsCase{"implicitByAddress", "good", "pop3s://127.0.0.1", {TLS, GREETING, OK, OK, STAT3, OK}, 3,
            SERVER_CAUSE_NONE, WHOLE},
    TlsCase{"schemeInCapitals", "good", "POP3S://localhost", {TLS, GREETING, OK, OK, STAT3, OK}, 3,
            SERVER_CAUSE_NONE, WHOLE},
    TlsCase{"stlsByName", "good", "pop3://localhost", {GREETING, OK, TLS, OK, OK, STAT3, OK}, 3,
            SERVER_CAUSE_NONE, STLS + WHOLE},
    TlsCase{"stlsByAddress", "good", "pop3://127.0.0.1", {GREETING, OK, TLS, OK, OK, STAT3, OK}, 3,
            SERVER_CAUSE_NONE, STLS + WHOLE}),
    [](const testing::TestParamInfo<TlsCase> &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Hostile, TlsCheck, testing::Values(
    TlsCase{"selfSigned", "selfsigned", "pop3s://localhost", {TLS, GREETING, OK, OK, STAT3, OK}, -1,
            SERVER_CAUSE_TLS_UNTRUSTED, ""},
    TlsCase{"caNotInTheStore", "otherca", "pop3s://localhost", {TLS, GREETING, OK, OK, STAT3, OK}, -1,
            SERVER_CAUSE_TLS_UNTRUSTED, ""},
    TlsCase{"wrongName", "wrongname", "pop3s://localhost", {TLS, GREETING, OK, OK, STAT3, OK}, -1,
            SERVER_CAUSE_TLS_NAME, ""},
    TlsCase{"addressNotInCertificate", "wrongname", "pop3s://127.0.0.1",
            {TLS, GREETING, OK, OK, STAT3, OK}, -1, SERVER_CAUSE_TLS_NAME, ""},
    TlsCase{"expired", "expired", "pop3s://localhost", {TLS, GREETING, OK, OK, STAT3, OK}, -1,
            SERVER_CAUSE_TLS_EXPIRED, ""},
    TlsCase{"stlsSelfSigned", "selfsigned", "pop3://localhost", {GREETING, OK, TLS, OK, OK, STAT3, OK},
            -1, SERVER_CAUSE_TLS_UNTRUSTED, STLS},
    TlsCase{"stlsRefused", "good", "pop3://localhost", {GREETING, "-ERR not here\r\n", OK, OK, STAT3, OK},
            -1, SERVER_CAUSE_TLS_NO_STLS, STLS},
    TlsCase{"garbageForHandshake", "good", "pop3s://localhost", {"+OK POP3 in clear\r\n", SILENT}, -1,
            SERVER_CAUSE_TLS_HANDSHAKE, ""},
    TlsCase{"garbageAfterStls", "good", "pop3://localhost", {GREETING, OK, "* no handshake *\r\n", SILENT},
            -1, SERVER_CAUSE_TLS_HANDSHAKE, STLS},
    TlsCase{"silentHandshake", "good", "pop3s://localhost", {SILENT}, -1, SERVER_CAUSE_TIMEOUT, "", 300},
    TlsCase{"silentAfterStls", "good", "pop3://localhost", {GREETING, OK, SILENT}, -1, SERVER_CAUSE_TIMEOUT,
            STLS, 300},
    TlsCase{"clearTextBehindStlsOk", "good", "pop3://localhost",
            {GREETING, "+OK begin TLS\r\n+OK 3 120\r\n", TLS, OK, OK, STAT3, OK}, -1,
            SERVER_CAUSE_TLS_HANDSHAKE, STLS},
    TlsCase{"hangupInHandshake", "good", "pop3s://localhost", {HANGUP}, -1, SERVER_CAUSE_TLS_HANDSHAKE, ""}),

    [](const testing::TestParamInfo<TlsCase> &p) { return std::string(p.param.name); });

// A bare host with the POP3S port means TLS too. The port is privileged and
// may be taken: then there is nothing to test here.
TEST_F(Tls, BareHostOnPort995SpeaksTls)
{
    ScriptedServer server;
    server.wantedPort = 995;
    server.certificate = dir + "/good.pem";
    server.key = dir + "/good.key";
    serverStart(&server, {TLS, GREETING, OK, OK, STAT3, OK});
    if (server.listener < 0) {
        serverFinish(&server);
        GTEST_SKIP() << "port 995 on 127.0.0.1 is not free here";
    }
    EXPECT_EQ(popCheck("localhost:995", "alice", "secret"), 3);
    EXPECT_EQ(serverFinish(&server), WHOLE);
}

// Exit must end a check in a handshake as it ends one in a clear read: at
// once, not at the time-out of a minute.
TEST_F(Tls, AbortEndsAHandshakeThatHangs)
{
    ScriptedServer server;
    serve(&server, "good", {SILENT});
    std::thread stopper([&] {
        while (!server.accepted) usleep(1000);
        usleep(20000);   // lets the client's hello go out first
        serverAbort();
    });
    EXPECT_EQ(popCheck(withPort("pop3s://localhost", server.port).c_str(), "alice", "secret"), -1);
    stopper.join();
    serverFinish(&server);
    EXPECT_EQ(server.wire.find("alice"), std::string::npos);
}

/* IPv6 */

// The families that a name's addresses come in, in getaddrinfo's order.
std::vector<int> familiesOf(const char *name)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    std::vector<int> families;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return families;
    for (struct addrinfo *a = found; a; a = a->ai_next) families.push_back(a->ai_family);
    freeaddrinfo(found);
    return families;
}

class Ipv6 : public Tls {
protected:
    void SetUp() override {
        if (!haveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        Tls::SetUp();
    }
};

TEST_F(Ipv6, AddressInBracketsInClear)
{
    ScriptedServer server;
    server.ipv6 = true;
    serverStart(&server, {GREETING, OK, OK, STAT3, OK});
    EXPECT_EQ(popCheck(withPort("[::1]", server.port).c_str(), "alice", "secret"), 3);
    EXPECT_EQ(serverFinish(&server), WHOLE);
}

TEST_F(Ipv6, AddressInBracketsOverTls)
{
    ScriptedServer server;
    server.ipv6 = true;
    serve(&server, "good", {TLS, GREETING, OK, OK, STAT3, OK});
    EXPECT_EQ(popCheck(withPort("pop3s://[::1]", server.port).c_str(), "alice", "secret"), 3);
    EXPECT_EQ(serverFinish(&server), WHOLE);
}

// The server listens only in the family that comes second, so the check
// reaches it only by trying the next address after the first is refused.
TEST_F(Ipv6, NameWithBothFamiliesTriesTheNextAddress)
{
    const char *name = "localhost";
    std::vector<int> families = familiesOf(name);
    bool both = std::count(families.begin(), families.end(), AF_INET) &&
                std::count(families.begin(), families.end(), AF_INET6);
    if (!both) GTEST_SKIP() << name << " does not resolve to both IPv4 and IPv6 addresses here";
    ScriptedServer server;
    server.ipv6 = families.front() == AF_INET;
    serve(&server, "good", {TLS, GREETING, OK, OK, STAT3, OK});
    ScriptedServer other;   // the first family's port must be closed
    other.ipv6 = !server.ipv6;
    other.wantedPort = server.port;
    serverStart(&other, {});
    bool portFree = other.listener >= 0;
    serverFinish(&other);
    if (!portFree) GTEST_SKIP() << "the port is taken in the other family";
    EXPECT_EQ(popCheck(withPort("pop3s://localhost", server.port).c_str(), "alice", "secret"), 3);
    EXPECT_EQ(serverFinish(&server), WHOLE);
}

}  // namespace
