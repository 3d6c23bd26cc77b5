// Which account a hamster watches, as its dialog's title, its notice, its
// status text and its tray's tip name it: --name's NAME, else the user and
// the server's name.
#include "mailwatch/biff.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "settings/prefs.h"
#include "settings/runname.h"
#include "window/label.h"
#include "window/status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LabelCase {
    const char *name;
    const char *host;
    const char *user;
    const char *label;
};

void PrintTo(const LabelCase &c, std::ostream *os) { *os << c.name; }

const LabelCase labelCases[] = {
    {"UserAndServer", "imaps://imap.example.com", "alice@example.com", "alice@example.com on imap.example.com"},
    {"PortAndMailboxLeftOut", "imaps://imap.example.com:993/Work", "alice", "alice on imap.example.com"},
    {"BarePop3Server", "pop.example.org", "bob", "bob on pop.example.org"},
    {"Ipv6WithoutBrackets", "pop3s://[::1]:995", "bob", "bob on ::1"},
    {"HostThatDoesNotParseAsTyped", "imaps://no such host", "bob", "bob on imaps://no such host"},
    {"ServerOnly", "pop.example.org", "", "pop.example.org"},
    {"UserOnly", "", "bob", "bob"},
    {"Neither", "", "", ""},
    {"ControlCharacterAddsNoLine", "pop.example.org", "bo\nb\x7f", "bo?b? on pop.example.org"},
};

void storeUserAndHost(const char *host, const char *user)
{
    AccountSettings a = {};
    setAccountText(a.host, host);
    setAccountText(a.user, user);
    setAccountText(a.password, "secret");
    a.interval = 60;
    storeAccount(&a);
}

std::string label()
{
    char text[LABEL_SIZE];
    accountLabel(text, sizeof text);
    return text;
}

// The status text before any check, as the window and the tray show it.
std::string statusBeforeAnyCheck()
{
    char text[1024];
    statusInit(NOTIFY_FULL);
    statusText(BIFF_WAIT, nullptr, text, sizeof text);
    return text;
}

class Label : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Label, NamesTheAccount)
{
    const LabelCase &c = GetParam();
    storeUserAndHost(c.host, c.user);
    EXPECT_EQ(label(), c.label);
    // The status text's first line, when there is anything to name.
    std::string state = "Asleep until the next check\nNo check yet";
    EXPECT_EQ(statusBeforeAnyCheck(), c.label[0] ? std::string(c.label) + "\n" + state : state);
}

INSTANTIATE_TEST_SUITE_P(Table, Label, ::testing::ValuesIn(labelCases),
                         [](const auto &row) { return std::string(row.param.name); });

// --name NAME names the account, whatever the user and the server are.
TEST(LabelNamed, TheRunNameWins)
{
    initIdentity("/opt/test/pollnap");
    storeUserAndHost("imaps://imap.example.com", "alice@example.com");
    ASSERT_EQ(setRunName("Work"), 1);
    EXPECT_EQ(label(), "Work");
    EXPECT_EQ(statusBeforeAnyCheck(), "Work\nAsleep until the next check\nNo check yet");
}

}  // namespace
