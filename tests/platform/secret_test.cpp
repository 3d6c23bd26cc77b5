// The keyring services against a real GNOME Keyring daemon on a private
// session bus: store, read, overwrite and remove; items of two programs or
// two accounts kept apart; and the quick, named failures where there is no
// bus, no keyring, or a locked one, with nothing started meanwhile.
#include "platform/secret.h"
#include "platform/win.h"
#include "tests/platform/keyring.h"

#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

// The secret stored for app/server/user, or the reason as "!<reason>".
std::string query(const char *app, const char *server, const char *user)
{
    char buffer[256];
    ULONG size = sizeof buffer;
    ULONG reason = PrfQuerySecret(app, server, user, buffer, &size);
    if (reason != SECRET_OK) return "!" + std::to_string(reason);
    return std::string(buffer, size);
}

std::string notFound() { return "!" + std::to_string(SECRET_NOT_FOUND); }

ULONG store(const char *app, const char *server, const char *user, const std::string &secret)
{
    return PrfWriteSecret(app, server, user, secret.data(), ULONG(secret.size()));
}

class Secrets : public KeyringTest {
protected:
    void SetUp() override
    {
        KeyringTest::SetUp();
        ASSERT_NE(WinInitialize(0), 0u);
        startBus();
        startKeyring(true);
    }
};

TEST_F(Secrets, StoreReadOverwriteRemove)
{
    const char *server = "imaps://imap.example.org:993";
    EXPECT_EQ(query("pollnap", server, "alice"), notFound());
    ASSERT_EQ(store("pollnap", server, "alice", "first"), ULONG(SECRET_OK));
    EXPECT_EQ(query("pollnap", server, "alice"), "first");
    ASSERT_EQ(store("pollnap", server, "alice", "sécond ✓"), ULONG(SECRET_OK));
    EXPECT_EQ(query("pollnap", server, "alice"), "sécond ✓");
    // One item, not two: the keyring itself finds the one of the program,
    // server and user.
    std::string items = commandOutput("secret-tool search --all server pollnap user alice@" + std::string(server) +
                                      " 2>&1 | grep -c '^\\['");
    EXPECT_EQ(items, "1");
    EXPECT_EQ(commandOutput("secret-tool lookup server pollnap user alice@" + std::string(server)), "sécond ✓");

    EXPECT_EQ(PrfDeleteSecret("pollnap", server, "alice"), ULONG(SECRET_OK));
    EXPECT_EQ(query("pollnap", server, "alice"), notFound());
    EXPECT_EQ(PrfDeleteSecret("pollnap", server, "alice"), ULONG(SECRET_OK)) << "removing none is no failure";
}

// Items differ in exactly one of program, server and user; each keeps its
// own secret, and removing one leaves the others.
struct Owner {
    const char *app;
    const char *server;
    const char *user;
};

TEST_F(Secrets, ProgramsServersAndUsersKeptApart)
{
    const Owner owners[] = {
        {"pollnap", "mail.example.org", "alice"},
        {"pollnap-work", "mail.example.org", "alice"},
        {"pollnap", "pop3s://mail.example.org", "alice"},
        {"pollnap", "mail.example.org", "alice@example.org"},
        {"pollnap", "example.org", "alice@mail"},   // "alice@mail" @ "example.org" is another key
    };
    for (size_t i = 0; i < std::size(owners); ++i)
        ASSERT_EQ(store(owners[i].app, owners[i].server, owners[i].user, "secret " + std::to_string(i)),
                  ULONG(SECRET_OK));
    for (size_t i = 0; i < std::size(owners); ++i)
        EXPECT_EQ(query(owners[i].app, owners[i].server, owners[i].user), "secret " + std::to_string(i)) << i;

    ASSERT_EQ(PrfDeleteSecret(owners[0].app, owners[0].server, owners[0].user), ULONG(SECRET_OK));
    EXPECT_EQ(query(owners[0].app, owners[0].server, owners[0].user), notFound());
    for (size_t i = 1; i < std::size(owners); ++i)
        EXPECT_EQ(query(owners[i].app, owners[i].server, owners[i].user), "secret " + std::to_string(i)) << i;
}

TEST_F(Secrets, BufferTooSmall)
{
    ASSERT_EQ(store("pollnap", "mail.example.org", "alice", "12345678"), ULONG(SECRET_OK));
    char buffer[8];
    ULONG size = sizeof buffer;
    EXPECT_EQ(PrfQuerySecret("pollnap", "mail.example.org", "alice", buffer, &size), ULONG(SECRET_OK))
        << "it fits exactly, without a zero byte";
    EXPECT_EQ(size, 8u);
    size = 7;
    EXPECT_EQ(PrfQuerySecret("pollnap", "mail.example.org", "alice", buffer, &size), ULONG(SECRET_TOO_LONG));
    EXPECT_EQ(size, 0u);
}

// A locked keyring is not asked to unlock (that would prompt): every call
// fails and says so, and the secret is still there once it is unlocked.
TEST_F(Secrets, LockedKeyringSaysLocked)
{
    ASSERT_EQ(store("pollnap", "mail.example.org", "alice", "kept"), ULONG(SECRET_OK));
    lockKeyring();
    EXPECT_EQ(query("pollnap", "mail.example.org", "alice"), "!" + std::to_string(SECRET_LOCKED));
    EXPECT_EQ(store("pollnap", "mail.example.org", "alice", "new"), ULONG(SECRET_LOCKED));
    EXPECT_EQ(PrfDeleteSecret("pollnap", "mail.example.org", "alice"), ULONG(SECRET_LOCKED));
    EXPECT_STREQ(PrfSecretReasonText(SECRET_LOCKED), "the keyring is locked");
    EXPECT_FALSE(nameHasOwner("org.gnome.keyring.SystemPrompter")) << "an unlock prompt was started";
    EXPECT_FALSE(nameHasOwner("org.gnome.keyring.PrivatePrompter")) << "an unlock prompt was started";
}

// Every method call on the session bus, written to a file, from the moment
// the monitor is seen to watch (a marker call of our own has come through).
class BusWatch {
public:
    explicit BusWatch(const std::string &file) : file_(file)
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = startProcess({"dbus-monitor", "--session", "type='method_call'"}, nullptr, fd);
        close(fd);
        for (int i = 0; i < 500 && seen().find("member=GetId") == std::string::npos; ++i) {
            commandOutput("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.GetId");
            usleep(10 * 1000);
        }
    }
    ~BusWatch() { endProcess(pid_); }
    bool watching() { return seen().find("member=GetId") != std::string::npos; }
    // What it has seen since it started, after one more marker has come
    // through (so every call made before is in).
    std::string seen()
    {
        std::string text;
        FILE *f = fopen(file_.c_str(), "r");
        if (!f) return text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
        return text;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
};

// An item in a second keyring, locked, while the login keyring is the
// default and unlocked: reading never unlocks that keyring and never starts
// a prompt; with no copy elsewhere the answer is "locked", as for a locked
// login keyring, and a copy in an unlocked keyring is read as usual. Saving
// goes to the login keyring as ever, and is read back.
struct LockedElsewhereCase {
    const char *name;
    const char *unlockedCopy;   // stored in the login keyring first; null for none
    std::string expected;       // query's answer
};

void PrintTo(const LockedElsewhereCase &c, std::ostream *os) { *os << c.name; }

class LockedElsewhere : public Secrets, public ::testing::WithParamInterface<LockedElsewhereCase> {};

TEST_P(LockedElsewhere, ReadNeverUnlocksNorPrompts)
{
    const LockedElsewhereCase &c = GetParam();
    const char *server = "mail.example.org";
    if (c.unlockedCopy) {
        ASSERT_EQ(store("pollnap", server, "alice", c.unlockedCopy), ULONG(SECRET_OK));
    }
    std::string collection = commandOutput(std::string(POLLNAP_BINARY_DIR "/tests/platform/locked-collection") +
                                           " other 'other password' alice@" + server + " pollnap hidden");
    ASSERT_FALSE(collection.empty()) << "the locked keyring was not made";

    BusWatch watch(dir + "/calls");
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(query("pollnap", server, "alice"), c.expected);
    commandOutput("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.GetId");
    std::string calls = watch.seen();
    EXPECT_NE(calls.find("member=SearchItems"), std::string::npos) << "the watch saw the read";
    EXPECT_EQ(calls.find("member=Unlock"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("org.freedesktop.Secret.Prompt"), std::string::npos) << calls;
    EXPECT_FALSE(nameHasOwner("org.gnome.keyring.SystemPrompter")) << "an unlock prompt was started";
    EXPECT_FALSE(nameHasOwner("org.gnome.keyring.PrivatePrompter")) << "an unlock prompt was started";
    EXPECT_EQ(commandOutput("dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets " + collection +
                            " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection "
                            "string:Locked"),
              "   variant       boolean true")
        << "the other keyring is still locked";

    ASSERT_EQ(store("pollnap", server, "alice", "saved"), ULONG(SECRET_OK));
    EXPECT_EQ(query("pollnap", server, "alice"), "saved");
}

const LockedElsewhereCase lockedElsewhereCases[] = {
    {"OnlyThere", nullptr, "!" + std::to_string(SECRET_LOCKED)},
    {"CopyInLogin", "in login", "in login"},
};

INSTANTIATE_TEST_SUITE_P(Table, LockedElsewhere, ::testing::ValuesIn(lockedElsewhereCases),
                         [](const auto &row) { return std::string(row.param.name); });

// A daemon started without the login password keeps its keyring locked.
TEST_F(KeyringTest, KeyringStartedLockedSaysLocked)
{
    ASSERT_NE(WinInitialize(0), 0u);
    startBus();
    startKeyring(true);    // makes the login keyring
    endProcess(daemon);
    startKeyring(false);
    EXPECT_EQ(store("pollnap", "mail.example.org", "alice", "x"), ULONG(SECRET_LOCKED));
    EXPECT_EQ(query("pollnap", "mail.example.org", "alice"), "!" + std::to_string(SECRET_LOCKED));
}

// Where the bus has no keyring, nothing is started by name: the calls fail
// at once and the keyring's name still has no owner afterwards.
TEST_F(KeyringTest, BusWithoutKeyringStartsNone)
{
    ASSERT_NE(WinInitialize(0), 0u);
    startBus();
    EXPECT_EQ(store("pollnap", "mail.example.org", "alice", "x"), ULONG(SECRET_NO_SERVICE));
    EXPECT_EQ(query("pollnap", "mail.example.org", "alice"), "!" + std::to_string(SECRET_NO_SERVICE));
    EXPECT_EQ(PrfDeleteSecret("pollnap", "mail.example.org", "alice"), ULONG(SECRET_NO_SERVICE));
    usleep(200 * 1000);
    EXPECT_FALSE(nameHasOwner("org.freedesktop.secrets"));
}

// No bus: unnamed, empty, or naming a socket that is not there. Every call
// fails with that reason, and no bus is launched in its place.
struct NoBusCase {
    const char *name;
    const char *address;          // DBUS_SESSION_BUS_ADDRESS, null for unset
};

void PrintTo(const NoBusCase &c, std::ostream *os) { *os << c.name; }

const NoBusCase noBusCases[] = {
    {"Unset", nullptr},
    {"Empty", ""},
    {"Nowhere", "unix:path=/nonexistent/bus"},
    {"Refused", "tcp:host=127.0.0.1,port=1"},
};

class NoBus : public KeyringTest, public ::testing::WithParamInterface<NoBusCase> {};

TEST_P(NoBus, FailsWithItsReason)
{
    ASSERT_NE(WinInitialize(0), 0u);
    if (GetParam().address) setenv("DBUS_SESSION_BUS_ADDRESS", GetParam().address, 1);
    EXPECT_EQ(store("pollnap", "mail.example.org", "alice", "x"), ULONG(SECRET_NO_BUS));
    EXPECT_EQ(query("pollnap", "mail.example.org", "alice"), "!" + std::to_string(SECRET_NO_BUS));
    EXPECT_EQ(PrfDeleteSecret("pollnap", "mail.example.org", "alice"), ULONG(SECRET_NO_BUS));
    EXPECT_STREQ(PrfSecretReasonText(SECRET_NO_BUS), "no session bus");
    EXPECT_FALSE(std::filesystem::exists(dir + "/run/bus"));
}

INSTANTIATE_TEST_SUITE_P(Table, NoBus, ::testing::ValuesIn(noBusCases),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
