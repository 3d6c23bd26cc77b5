// The worker over IMAP with IDLE, against a private Dovecot with TLS: the
// server's notices move the hamster without a click, in every state, and a
// stop ends the worker in the middle of IDLE.
#include "tests/mailwatch/biff_fixture.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"
#include "mailwatch/server.h"
#include "settings/prefs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A connection of this process to the server: its descriptor and local port.
struct Connection {
    int fd;
    int localPort;
};

// The socket inodes of this process's descriptors, by inode.
static std::vector<std::pair<unsigned long, int>> socketInodes()
{
    std::vector<std::pair<unsigned long, int>> found;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return found;
    while (dirent *e = readdir(dir)) {
        char link[64] = {};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        unsigned long inode;
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && sscanf(link, "socket:[%lu]", &inode) == 1)
            found.push_back({inode, atoi(e->d_name)});
    }
    closedir(dir);
    return found;
}

// This process's established TCP connections to remotePort, from the
// kernel's tables.
static std::vector<Connection> connectionsTo(int remotePort)
{
    std::vector<Connection> found;
    auto inodes = socketInodes();
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retrans, uid, timeout;
            unsigned long inode = 0;
            f >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode;
            int lport = (int)strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16);
            int rport = (int)strtol(remote.substr(remote.find(':') + 1).c_str(), nullptr, 16);
            if (state != "01" || rport != remotePort) continue;
            for (auto &[ino, fd] : inodes)
                if (ino == inode) found.push_back({fd, lport});
        }
    }
    return found;
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BiffImap : public BiffFixture {
protected:
    PrivateDovecot server;

    void SetUp() override
    {
        alarm(120);
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        BiffFixture::SetUp();
        if (HasFatalFailure()) return;
        setAccount("imaps://localhost:" + std::to_string(server.imapsPort), 3600);
    }
    void TearDown() override
    {
        BiffFixture::TearDown();
        dovecotStop(&server);
    }
    void markAllSeen() {
        imapRawSession(server.imapPort, {"LOGIN alice secret", "SELECT INBOX", "STORE 1:* +FLAGS (\\Seen)",
                                         "LOGOUT"});
    }
};

// No click after the first: a delivery brings MAIL, mail read by another
// client takes it away again, and each is counted on the one connection.
TEST_F(BiffImap, ServerNoticesMoveTheStateWithoutAClick)
{
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    dovecotDeliver(&server, 2);
    EXPECT_EQ(nextState(), POLL);
    State s = nextState();
    // The two messages are moved in one after the other: one notice or two.
    if (s == (State{BIFF_MAIL, 1})) {
        EXPECT_EQ(nextState(), POLL);
        s = nextState();
    }
    EXPECT_EQ(s, (State{BIFF_MAIL, 2})) << out.text();
    markAllSeen();
    s = nextState();
    EXPECT_EQ(s, POLL);
    s = nextState();
    // The two flag changes may come as one notice or as two.
    if (s == (State{BIFF_MAIL, 1})) {
        EXPECT_EQ(nextState(), POLL);
        s = nextState();
    }
    EXPECT_EQ(s, WAIT);
    biffStop();
    EXPECT_EQ(count("biff Done"), 1);
    EXPECT_EQ(count("biff Stat -1"), 0);
}

// After a suspend or a network change the kept session is dropped and a new
// one made at once; a plain wake keeps it. The kept connection probes an
// idle peer, so a dead one is found without any wake.
TEST_F(BiffImap, ReconnectMakesANewKeptSessionWithKeepAlive)
{
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    auto first = connectionsTo(server.imapsPort);
    ASSERT_EQ(first.size(), 1u);

    struct { const char *what; int level, option, value; } keepAlive[] = {
        {"keep-alive on", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"first probe after 60 s idle", IPPROTO_TCP, TCP_KEEPIDLE, 60},
        {"probes 10 s apart", IPPROTO_TCP, TCP_KEEPINTVL, 10},
        {"3 probes", IPPROTO_TCP, TCP_KEEPCNT, 3},
    };
    for (auto &k : keepAlive) {
        int value = -1;
        socklen_t size = sizeof value;
        ASSERT_EQ(getsockopt(first[0].fd, k.level, k.option, &value, &size), 0) << k.what;
        EXPECT_EQ(value, k.value) << k.what;
    }

    // The cases: a wake checks on the same connection; a reconnect on a new one.
    struct { const char *what; void (*call)(); bool newConnection; } wakes[] = {
        {"wake", biffWake, false},
        {"reconnect", biffReconnect, true},
        {"wake after the reconnect", biffWake, false},
    };
    int before = first[0].localPort;
    for (auto &w : wakes) {
        w.call();
        EXPECT_EQ(nextState(), POLL) << w.what;
        EXPECT_EQ(nextState(), WAIT) << w.what;
        auto now = connectionsTo(server.imapsPort);
        ASSERT_EQ(now.size(), 1u) << w.what << ": the old session was left open";
        EXPECT_EQ(now[0].localPort != before, w.newConnection) << w.what;
        before = now[0].localPort;
    }
    EXPECT_EQ(count("biff Reconnect"), 1);
    biffStop();
    EXPECT_EQ(count("biff Stat -1"), 0);
}

// No wake or reconnect is lost, wherever it lands: during a check, as the
// check reports, as the worker begins its wait, or once it waits in IDLE;
// and a reconnect while another is under way. Each post after a check has
// begun starts exactly one more check, and each reconnect makes one new
// session; a lost one fails at once instead of waiting out the interval.
TEST_F(BiffImap, NoWakeOrReconnectIsLostWhereverItLands)
{
    enum Point { DURING_CHECK, AT_REPORT, AT_WAIT_LINE, IN_IDLE, POINTS };
    static const char *const pointNames[] = {"during the check", "at the report", "as the wait begins",
                                             "in IDLE"};
    struct { const char *what; bool wake, reconnect; } posts[] = {
        {"wake", true, false},
        {"reconnect", false, true},
        {"wake and reconnect", true, true},
    };
    const int rounds = 200;
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    int reconnects = 0;
    for (int i = 0; i < rounds && !HasFailure(); i++) {
        int point = i % POINTS;
        auto &post = posts[(i / POINTS) % 3];
        // Check i + 1 has begun; its reset is behind it.
        if (point != DURING_CHECK) {
            EXPECT_EQ(nextState(), WAIT) << i;
        }
        if (point >= AT_WAIT_LINE) awaitLine("biff Wait", i + 2);
        if (point == IN_IDLE) usleep(20000 + 1000 * (i % 7));   // IDLE is under way by then, mostly
        if (post.reconnect) biffReconnect(), reconnects++;
        if (post.wake) biffWake();
        if (point == DURING_CHECK) {
            EXPECT_EQ(nextState(), WAIT) << i;
        }
        ASSERT_TRUE(awaitChecks(i + 2)) << post.what << " " << pointNames[point] << ", round " << i;
        EXPECT_EQ(nextState(), POLL) << i;
    }
    EXPECT_EQ(nextState(), WAIT);
    awaitLine("biff Wait", rounds + 2);
    EXPECT_EQ(count("biff Poll"), rounds + 1);
    EXPECT_EQ(count("biff Reconnect"), reconnects);
    EXPECT_EQ(count("biff Stat 0"), rounds + 1);
    EXPECT_EQ(connectionsTo(server.imapsPort).size(), 1u) << "a session was left open";
    biffStop();
    EXPECT_EQ(remainingStates(), std::vector<State>{});
}

// A stop in IDLE ends the worker at once: the wait is one poll that the
// stop's post wakes.
TEST_F(BiffImap, StopInIdleEndsTheWorker)
{
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    while (count("biff Wait") < 2) usleep(2000);
    biffStop();
    EXPECT_EQ(out.lines().back(), "biff Done");
}

// A server that brings new mail every moment: the password command runs
// only for a login (the first, and the one after a reconnect), never while
// the kept session counts again; ONMAIL runs at once for the first new
// mail, and the rest is held and runs once, added up, when its 10 s are up.
TEST_F(BiffImap, CommandsRunOnlyForALoginAndOnMailIsHeld)
{
    alarm(240);
    std::string logins = stateHome + "/logins", onMail = stateHome + "/onmail";
    AccountExtras extras = {};
    snprintf(extras.passCmd, sizeof extras.passCmd, "echo run >> %s; echo secret", logins.c_str());
    storeAccountExtras(&extras);
    biffSetNotices(NOTIFY_COUNT, ("echo $POLLNAP_NEW $POLLNAP_COUNT >> " + onMail).c_str());
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    for (ULONG n = 1; n <= 6; n++) {
        dovecotDeliver(&server, 1);
        EXPECT_EQ(nextState(), POLL);
        EXPECT_EQ(nextState(), (State{BIFF_MAIL, n}));
    }
    EXPECT_EQ(fileText(logins), "run\n");
    auto runs = [&] {
        std::string text = fileText(onMail);
        return std::count(text.begin(), text.end(), '\n');
    };
    for (int i = 0; i < 150 && runs() < 2; i++) usleep(100000);
    EXPECT_EQ(fileText(onMail), "1 1\n5 6\n");
    biffReconnect();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), (State{BIFF_MAIL, 6}));
    EXPECT_EQ(fileText(logins), "run\nrun\n");
    biffStop();
    EXPECT_EQ(count("biff Stat -1"), 0);
}

// OK in the setup dialog stores the account anew. A kept session made with
// another password, user or sign-in is dropped, and the next check logs in
// with what the account holds now: a wrong new password fails the check
// instead of counting on the old login. The same account again keeps the
// session, and a kept session counts without running the command again.
TEST_F(BiffImap, AChangedAccountDropsTheKeptSession)
{
    alarm(120);
    std::string runs = stateHome + "/runs";
    std::string command = "echo run >> " + runs + "; echo secret";
    std::string wrongCommand = "echo run >> " + runs + "; echo wrong";
    const State FAIL_LOGIN = {BIFF_FAIL, 0xFFFE};
    struct {
        const char *what;
        const char *user, *password;
        const std::string *passCmd;   // null: none
        State state;
        bool newConnection;           // where the check ends with a kept session
        int commandRuns;              // the password command's runs so far
    } cases[] = {
        {"the same account", "alice", "secret", nullptr, WAIT, false, 0},
        {"a wrong new password", "alice", "wrong", nullptr, FAIL_LOGIN, false, 0},
        {"the right password again", "alice", "secret", nullptr, WAIT, true, 0},
        {"another user", "bob", "secret", nullptr, FAIL_LOGIN, false, 0},
        {"the first user again", "alice", "secret", nullptr, WAIT, true, 0},
        {"a password command", "alice", "secret", &command, WAIT, true, 1},
        {"the same command", "alice", "secret", &command, WAIT, false, 1},
        {"a command that gives a wrong password", "alice", "secret", &wrongCommand, FAIL_LOGIN, false, 2},
        {"the password alone again", "alice", "secret", nullptr, WAIT, true, 2},
    };
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffWake();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);
    auto first = connectionsTo(server.imapsPort);
    ASSERT_EQ(first.size(), 1u);
    int before = first[0].localPort;
    for (auto &c : cases) {
        AccountSettings a = {};
        setAccountText(a.host, ("imaps://localhost:" + std::to_string(server.imapsPort)).c_str());
        setAccountText(a.user, c.user);
        setAccountText(a.password, c.password);
        a.interval = 3600;
        storeAccount(&a);
        AccountExtras extras = {};
        if (c.passCmd) snprintf(extras.passCmd, sizeof extras.passCmd, "%s", c.passCmd->c_str());
        storeAccountExtras(&extras);
        biffWake();
        EXPECT_EQ(nextState(), POLL) << c.what;
        EXPECT_EQ(nextState(), c.state) << c.what << "\n" << out.text();
        auto now = connectionsTo(server.imapsPort);
        std::string text = fileText(runs);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.commandRuns) << c.what;
        if (c.state == FAIL_LOGIN) {
            EXPECT_EQ(now.size(), 0u) << c.what << ": the old session was left open";
            before = -1;
            continue;
        }
        ASSERT_EQ(now.size(), 1u) << c.what;
        EXPECT_EQ(now[0].localPort != before, c.newConnection) << c.what;
        before = now[0].localPort;
    }
    biffStop();
    EXPECT_EQ(count("biff Stat -1"), 0);
}

// An OAuth 2.0 account against a server that does not offer its mechanism
// (this Dovecot offers PLAIN alone) fails the check with the mechanism named
// and no token sent. Over IMAP the capabilities come before the login, so
// the password command that would make the token never runs; POP3 learns of
// its SASL mechanisms only after connecting, with the token made already.
TEST_F(BiffImap, AMechanismTheServerLacksIsNamedBeforeTheToken)
{
    alarm(120);
    std::string runs = stateHome + "/runs";
    std::string imaps = "imaps://localhost:" + std::to_string(server.imapsPort);
    std::string imap = "imap://localhost:" + std::to_string(server.imapPort);
    std::string pop3s = "pop3s://localhost:" + std::to_string(server.tlsPort);
    struct {
        const std::string *host;
        int auth;
        const char *line;   // the worker's cause line
        int cause;
        int commandRuns;    // the password command's runs so far
    } cases[] = {
        {&imaps, AUTH_XOAUTH2, "biff Cause the server does not offer XOAUTH2", SERVER_CAUSE_NO_XOAUTH2, 0},
        {&imap, AUTH_OAUTHBEARER, "biff Cause the server does not offer OAUTHBEARER", SERVER_CAUSE_NO_OAUTHBEARER, 0},
        {&pop3s, AUTH_XOAUTH2, "biff Cause the server does not offer XOAUTH2", SERVER_CAUSE_NO_XOAUTH2, 1},
        {&pop3s, AUTH_OAUTHBEARER, "biff Cause the server does not offer OAUTHBEARER", SERVER_CAUSE_NO_OAUTHBEARER, 2},
    };
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    for (auto &c : cases) {
        std::string what = *c.host + " " + std::to_string(c.auth);
        setAccount(*c.host, 3600);
        AccountExtras extras = {};
        snprintf(extras.passCmd, sizeof extras.passCmd, "echo run >> %s; echo token", runs.c_str());
        extras.auth = c.auth;
        storeAccountExtras(&extras);
        biffWake();
        EXPECT_EQ(nextState(), POLL) << what;
        EXPECT_EQ(nextState(), (State{BIFF_FAIL, 0xFFFE})) << what << "\n" << out.text();
        auto lines = out.lines();
        auto cause = std::find_if(lines.rbegin(), lines.rend(),
                                  [](const std::string &l) { return l.rfind("biff Cause ", 0) == 0; });
        EXPECT_EQ(cause != lines.rend() ? *cause : "", c.line) << what;
        BiffCheck check;
        ASSERT_TRUE(biffLastCheck(&check));
        EXPECT_EQ(check.cause, c.cause) << what;
        std::string text = fileText(runs);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.commandRuns) << what;
        EXPECT_EQ(connectionsTo(server.imapsPort).size() + connectionsTo(server.imapPort).size(), 0u) << what;
    }
    biffStop();
}

// The setup dialog's list of folders: the check a request wakes lists
// them, and BIFF_FOLDERS follows its state. The cases: IMAP, on the kept
// session and again; a wrong password: the check's cause; POP3: none.
TEST_F(BiffImap, AskedFoldersComeAfterTheCheckThatListedThem)
{
    imapRawSession(server.imapPort, {"LOGIN alice secret", "CREATE Lists", "CREATE Junk", "LOGOUT"});
    const State FOLDERS = {BIFF_FOLDERS, 0};
    EXPECT_EQ(biffListFolders(), 0) << "no worker yet to list them";
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    std::vector<std::string> names;
    std::vector<char> special;
    char why[256];
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(biffListFolders(), 1);
        EXPECT_EQ(nextState(), POLL);
        EXPECT_EQ(nextState(), WAIT);
        EXPECT_EQ(nextState(), FOLDERS);
        ASSERT_EQ(biffListedFolders(&names, &special, why, sizeof why), 1) << why << " round " << round << "\n" << out.text();
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"INBOX", "Junk", "Lists"}));
        for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(special[i], names[i] == "Junk") << names[i];
    }
    EXPECT_EQ(count("biff Poll"), 2);
    biffWake();   // a check that was not asked to list sends no LIST, and posts no answer
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), WAIT);

    const struct {
        std::string host;
        const char *password;
        const char *why;
    } refusals[] = {
        {"imaps://localhost:" + std::to_string(server.imapsPort), "wrong", "The check failed: "},
        {"pop3s://localhost:" + std::to_string(server.tlsPort), "secret", "Only IMAP has folders"},
    };
    for (const auto &refusal : refusals) {
        AccountSettings a = {};
        setAccountText(a.host, refusal.host.c_str());
        setAccountText(a.user, "alice");
        setAccountText(a.password, refusal.password);
        a.interval = 3600;
        storeAccount(&a);
        biffListFolders();
        EXPECT_EQ(nextState(), POLL);
        State state = nextState();
        EXPECT_EQ(nextState(), FOLDERS) << refusal.host;
        EXPECT_EQ(biffListedFolders(&names, &special, why, sizeof why), 0) << refusal.host;
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(std::string(why).rfind(refusal.why, 0), 0u) << why;
        (void)state;
    }
    EXPECT_EQ(remainingStates(), std::vector<State>{});
    biffStop();
    EXPECT_EQ(biffListFolders(), 0) << "the worker has ended";
}

}  // namespace
