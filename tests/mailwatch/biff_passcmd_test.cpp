// The password command on the worker: its output is what logs in, fresh at
// each check, and a command that fails fails the check before anything is
// sent, with its status in the cause.
#include "mailwatch/passcmd.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"
#include "tests/mailwatch/biff_fixture.h"
#include "tests/mailwatch/scripted_server.h"

#include <string>
#include <vector>

namespace {

const char *const GREETING = "+OK POP3 ready\r\n";
const char *const OK = "+OK\r\n";
const std::string LONG_SECRET(5000, 's');   // far beyond the account's 127 bytes

class BiffCommand : public BiffFixture {
protected:
    static void setCommand(const std::string &command, int auth = AUTH_USUAL)
    {
        AccountExtras extras = {};
        snprintf(extras.passCmd, sizeof extras.passCmd, "%s", command.c_str());
        extras.auth = auth;
        storeAccountExtras(&extras);
    }
};

struct CommandCase {
    const char *name;
    std::string command;
    int result;                     // as "biff Stat" shows it
    std::string cause;              // the "biff Cause" line, "" for none
    std::string detail;             // BiffCheck's detail
    std::string sent;               // what the server received; the command's output instead of
                                    // the profile's "secret" where it logs in
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class BiffCommandTable : public BiffCommand, public testing::WithParamInterface<CommandCase> {};

TEST_P(BiffCommandTable, LogsInWithItsOutputOrFailsBeforeSending)
{
    const CommandCase &c = GetParam();
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 2 9\r\n", "-ERR unknown command\r\n", OK});
    setAccount(serverHost(&server), 3600);
    setCommand(c.command);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{c.result >= 0 ? (ULONG)BIFF_MAIL : (ULONG)BIFF_FAIL, (ULONG)(c.result & 0xFFFF)}));
    awaitLine("biff Wait", 2);
    BiffCheck check;
    ASSERT_EQ(biffLastCheck(&check), 1);
    EXPECT_EQ(std::string(check.detail), c.detail);
    biffStop();
    std::vector<std::string> lines = {"biff Wait", "biff Poll"};
    if (!c.cause.empty()) lines.push_back(c.cause);
    // A server without UIDL: mail above the last count is new, the first check's too.
    if (c.result > 0) lines.push_back("new mail: " + std::to_string(c.result) + " new, 0 named");
    lines.insert(lines.end(), {"biff Stat " + std::to_string(c.result), "biff Wait", "biff Done"});
    EXPECT_EQ(out.lines(), lines);
    EXPECT_EQ(serverFinish(&server), c.sent);
    EXPECT_EQ(server.accepted, c.result >= 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BiffCommandTable, testing::Values(
    CommandCase{"printsThePassword", "printf 'fr0m cmd\\nsecond line\\n'", 2, "", "",
                "USER alice\r\nPASS fr0m cmd\r\nSTAT\r\nUIDL\r\nQUIT\r\n"},
    CommandCase{"printsALongToken", "head -c 5000 /dev/zero | tr '\\0' s; echo", 2, "", "",
                "USER alice\r\nPASS " + LONG_SECRET + "\r\nSTAT\r\nUIDL\r\nQUIT\r\n"},
    CommandCase{"exitStatus", "echo ignored; exit 3", -2, "biff Cause the password command failed (exit status 3)",
                "(exit status 3)", ""},
    CommandCase{"emptyLine", "echo", -2, "biff Cause the password command failed (empty first line)",
                "(empty first line)", ""},
    CommandCase{"noCommandThere", "/nonexistent/token-helper", -2,
                "biff Cause the password command failed (exit status 127)", "(exit status 127)", ""}),
    [](const testing::TestParamInfo<CommandCase> &p) { return std::string(p.param.name); });

// OAuth 2.0 asked for with a bare host: the command may have run, but the
// token never leaves the machine, nor does any other byte.
TEST_F(BiffCommand, OAuthOverClearTextSendsNothing)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, "+OK 2 9\r\n", OK});
    setAccount(serverHost(&server), 3600);
    setCommand("echo tok3n", AUTH_XOAUTH2);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_FAIL, 0xFFFE}));
    awaitLine("biff Wait", 2);
    biffStop();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"biff Wait", "biff Poll", "biff Cause OAuth 2.0 needs TLS",
                                                     "biff Stat -2", "biff Wait", "biff Done"}));
    EXPECT_EQ(serverFinish(&server), "");
    EXPECT_FALSE(server.accepted);
}

// A damaged profile value fails the check before anything is sent: neither
// the password the account holds nor the usual login stands in for it.
TEST_F(BiffCommand, DamagedProfileValueFailsTheCheck)
{
    const std::string damage = "AUTH PLAIN is not known: no login until it names XOAUTH2 or OAUTHBEARER";
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 2 9\r\n", OK});
    setAccount(serverHost(&server), 3600);
    setProfileDamage(damage.c_str());
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_FAIL, 0xFFFE}));
    awaitLine("biff Wait", 2);
    BiffCheck check;
    ASSERT_EQ(biffLastCheck(&check), 1);
    EXPECT_EQ(std::string(check.detail), damage);
    biffStop();
    setProfileDamage("");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"biff Wait", "biff Poll",
                                                     "biff Cause the profile is damaged: " + damage, "biff Stat -2",
                                                     "biff Wait", "biff Done"}));
    EXPECT_EQ(serverFinish(&server), "");
    EXPECT_FALSE(server.accepted);
}

// Exit during a command that hangs ends it at once: the worker is not held
// for the command's 10 s.
TEST_F(BiffCommand, StopEndsAHangingCommand)
{
    setAccount("127.0.0.1:1", 3600);
    setCommand("sleep 30");
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    usleep(100000);
    biffStop();
    EXPECT_EQ(count("biff Done"), 1);
}

}  // namespace
