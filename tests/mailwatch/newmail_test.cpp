// Which mail is new, against a private Dovecot over TLS, for IMAP and for
// POP3 with UIDL: each new message told of once with its sender and subject
// decoded, nothing told twice (not after a restart either), no flag changed
// by a check, and ONMAIL told only the counts and the server.
#include "mailwatch/imapsession.h"
#include "mailwatch/newmail.h"
#include "mailwatch/line.h"
#include "mailwatch/onmail.h"
#include "mailwatch/pop3.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"
#include "settings/prefs.h"
#include "settings/seen.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"
#include "tests/mailwatch/scripted_server.h"
#include "tests/support/capture.h"
#include "window/notice.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char name[] = "pollnap-newmail-test";

struct Protocol {
    const char *name;
    bool imap;
};

void PrintTo(const Protocol &p, std::ostream *os) { *os << p.name; }

std::string message(const std::string &from, const std::string &subject)
{
    return "From: " + from + "\r\nTo: alice@example.invalid\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(rand()) + "@example.invalid>\r\n\r\nHello.\r\n";
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class NewMailCheck : public ::testing::TestWithParam<Protocol> {
protected:
    PrivateDovecot server;
    std::string stateHome;
    ImapSession kept;

    void SetUp() override
    {
        alarm(600);
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        char dir[] = "/tmp/pollnap-newmail-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        stateHome = dir;
        setenv("XDG_STATE_HOME", dir, 1);
        imapBegin(&kept, -1);
        restart(NOTIFY_FULL);
    }
    void TearDown() override
    {
        imapClose(&kept);
        dovecotStop(&server);
        std::filesystem::remove_all(stateHome);
    }

    std::string host() const { return hostOf(server); }
    std::string hostOf(const PrivateDovecot &dovecot) const
    {
        return GetParam().imap ? "imaps://localhost:" + std::to_string(dovecot.imapsPort)
                               : "pop3s://localhost:" + std::to_string(dovecot.tlsPort);
    }
    std::string statePath() const { return stateHome + "/pollnap/" + name + ".seen"; }

    // What a new start of the program does: a new session, the state read
    // anew.
    void restart(int notify, const char *onMail = "")
    {
        imapClose(&kept);
        newmailBegin(name, notify, onMail);
    }

    // Between two checks the worker waits in IDLE on a kept session, which is
    // where the server brings it up to date; a short one stands for it here.
    int check(NewMail *found) { return checkAt(host(), found); }
    int checkAt(const std::string &at, NewMail *found)
    {
        if (kept.stream >= 0) imapIdle(&kept, -1, 50);
        return newmailCheck(at.c_str(), "alice", "secret", SASL_NONE, &kept, found);
    }

    // The first check takes what is there as known.
    void firstCheck()
    {
        NewMail found;
        ASSERT_GE(check(&found), 0);
        ASSERT_EQ(found.fresh, 0);
    }

    // Every message's flags as a second client sees them, \Recent left out
    // (it belongs to a session, not to the message).
    std::string flags()
    {
        std::string text = imapRawSession(server.imapPort, {"LOGIN alice secret", "EXAMINE INBOX",
                                                           "UID FETCH 1:* (FLAGS)", "LOGOUT"});
        std::string all;
        std::regex fetch(R"(\* \d+ FETCH \((?:UID (\d+) FLAGS \(([^)]*)\)|FLAGS \(([^)]*)\) UID (\d+))\))");
        for (std::sregex_iterator i(text.begin(), text.end(), fetch), end; i != end; ++i) {
            std::string uid = (*i)[1].matched ? (*i)[1].str() : (*i)[4].str();
            std::string list = (*i)[1].matched ? (*i)[2].str() : (*i)[3].str();
            list = std::regex_replace(list, std::regex(R"(\\Recent ?)"), "");
            all += uid + ":" + list + "\n";
        }
        return all;
    }

    void markFirstSeen()
    {
        imapRawSession(server.imapPort, {"LOGIN alice secret", "SELECT INBOX", "STORE 1 +FLAGS (\\Seen)", "LOGOUT"});
    }
    // Another program read the oldest `count` unread messages (all, when
    // count is negative): the \Seen flag written straight into their Maildir
    // file names, as the server's own sessions would leave them.
    void readElsewhere(int count)
    {
        std::string maildir = server.dir + "/Maildir";
        std::vector<std::string> unread;   // paths under the Maildir, oldest first
        for (const char *folder : {"new", "cur"})
            for (const auto &entry : std::filesystem::directory_iterator(maildir + "/" + folder)) {
                std::string file = entry.path().filename().string();
                size_t info = file.find(":2,");
                if (info == std::string::npos || file.find('S', info) == std::string::npos)
                    unread.push_back(std::string(folder) + "/" + file);
            }
        std::sort(unread.begin(), unread.end(), [](const std::string &a, const std::string &b) {
            return a.substr(4) < b.substr(4);
        });
        for (int i = 0; i < (int)unread.size() && (count < 0 || i < count); i++) {
            std::string file = unread[i].substr(4);
            size_t info = file.find(":2,");
            std::string base = info == std::string::npos ? file : file.substr(0, info);
            std::string flags = info == std::string::npos ? "" : file.substr(info + 3);
            flags += 'S';
            std::sort(flags.begin(), flags.end());
            ASSERT_EQ(rename((maildir + "/" + unread[i]).c_str(), (maildir + "/cur/" + base + ":2," + flags).c_str()),
                      0);
        }
    }
    void removeFirst()
    {
        imapRawSession(server.imapPort,
                       {"LOGIN alice secret", "SELECT INBOX", "STORE 1 +FLAGS (\\Deleted)", "EXPUNGE", "LOGOUT"});
    }
};

// Raw header text in, what the notice shows out: encoded words in several
// charsets, a display name or else the address, markup and control
// characters kept as text for the notice to escape or drop, and a header
// longer than the 64 KiB read of it.
struct HeaderCase {
    const char *name;
    std::string from;
    std::string subject;
    std::string sender;     // decoded
    std::string decoded;    // the subject decoded
};

const std::string longSubject = "Long " + std::string(100000, 'x');

const HeaderCase headerCases[] = {
    {"utf8_base64", "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@example.invalid>", "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=",
     "J\xc3\xbcrgen M\xc3\xbcller", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"},
    {"latin1_quoted", "=?ISO-8859-1?Q?Ren=E9?= <rene@example.invalid>", "=?ISO-8859-1?Q?Caf=E9_cr=E8me?=",
     "Ren\xc3\xa9", "Caf\xc3\xa9 cr\xc3\xa8me"},
    {"iso2022jp", "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.invalid>",
     "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "\xe5\xb1\xb1\xe7\x94\xb0",
     "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"},
    {"address_only", "bob@example.invalid", "plain", "bob@example.invalid", "plain"},
    {"markup_and_controls", "\"<b>Eve</b> & co\" <eve@example.invalid>", "=?UTF-8?Q?a=07b=1B[2Jc_<i>x</i>?=",
     "<b>Eve</b> & co", "ab[2Jc <i>x</i>"},
    {"longer_than_64k", "long@example.invalid", longSubject, "long@example.invalid", longSubject.substr(0, 120)},
};

// Each delivered alone, each told of alone, decoded.
TEST_P(NewMailCheck, EachNewMessageNamedDecoded)
{
    ASSERT_TRUE(dovecotDeliverRaw(&server, message("old@example.invalid", "already here")));
    firstCheck();
    for (const HeaderCase &c : headerCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dovecotDeliverRaw(&server, message(c.from, c.subject)));
        NewMail found;
        ASSERT_GE(check(&found), 1);
        EXPECT_EQ(found.fresh, 1);
        ASSERT_EQ(found.named, 1);
        EXPECT_EQ(std::string(found.headers[0].sender), c.sender);
        EXPECT_EQ(std::string(found.headers[0].subject), c.decoded);
    }
}

// The notice's words for the markup case, escaped for a service that reads
// markup: nothing of the header can become a tag.
TEST_P(NewMailCheck, MarkupReachesTheNoticeEscaped)
{
    firstCheck();
    ASSERT_TRUE(dovecotDeliverRaw(&server, message("\"<b>Eve</b>\" <eve@example.invalid>", "<i>hi</i> & \x07")));
    NewMail found;
    ASSERT_GE(check(&found), 1);
    ASSERT_EQ(found.named, 1);
    NoticeMessage shown = {found.headers[0].sender, found.headers[0].subject};
    NoticeText text;
    ASSERT_EQ(noticeText(NOTICE_MESSAGES, "localhost", found.fresh, &shown, 1, true, &text), 1);
    EXPECT_STREQ(text.summary, "1 new for localhost");
    EXPECT_STREQ(text.body, "&lt;b&gt;Eve&lt;/b&gt; \xe2\x80\x94 &lt;i&gt;hi&lt;/i&gt; &amp;");
}

// Today's count stays the same (one read or taken by another client, one
// delivered), and the new one is told of all the same.
TEST_P(NewMailCheck, NewMessageToldWhenTheCountStaysTheSame)
{
    dovecotDeliver(&server, 2);
    NewMail found;
    int before = check(&found);
    ASSERT_EQ(before, 2);
    if (GetParam().imap) markFirstSeen();
    else removeFirst();
    ASSERT_TRUE(dovecotDeliverRaw(&server, message("new@example.invalid", "the new one")));
    EXPECT_EQ(check(&found), before);
    EXPECT_EQ(found.fresh, 1);
    ASSERT_EQ(found.named, 1);
    EXPECT_STREQ(found.headers[0].subject, "the new one");
    EXPECT_EQ(check(&found), before);
    EXPECT_EQ(found.fresh, 0);   // told once
}

// What was told before a restart is not told again; what came while the
// program was not running is new.
TEST_P(NewMailCheck, RestartTellsNothingTwice)
{
    dovecotDeliver(&server, 3);
    firstCheck();
    dovecotDeliver(&server, 1);
    NewMail found;
    ASSERT_EQ(check(&found), 4);
    EXPECT_EQ(found.fresh, 1);
    restart(NOTIFY_FULL);
    EXPECT_EQ(check(&found), 4);
    EXPECT_EQ(found.fresh, 0);
    restart(NOTIFY_FULL);
    dovecotDeliver(&server, 2);
    EXPECT_EQ(check(&found), 6);
    EXPECT_EQ(found.fresh, 2);
}

// A thousand at once: one check tells of all of them, reads the headers of
// three and never more than twenty.
TEST_P(NewMailCheck, ThousandAtOnce)
{
    firstCheck();
    dovecotDeliver(&server, 1000);
    NewMail found;
    ASSERT_EQ(check(&found), 1000);
    EXPECT_EQ(found.fresh, 1000);
    EXPECT_EQ(found.named, 3);
    EXPECT_LE(found.fetches, NEWMAIL_FETCH_MAX);
    NoticeMessage shown[NEWMAIL_NAMED];
    for (int i = 0; i < found.named; i++) shown[i] = {found.headers[i].sender, found.headers[i].subject};
    NoticeText text;
    ASSERT_EQ(noticeText(NOTICE_MESSAGES, "localhost", found.fresh, shown, found.named, false, &text), 1);
    EXPECT_STREQ(text.summary, "1000 new for localhost");
    std::string body = text.body;
    EXPECT_EQ(body.substr(body.rfind('\n')), "\nand 997 more");
}

// Missing or damaged, the state makes the first check take the mailbox as
// known; the count is told as always, and the file is made whole again.
TEST_P(NewMailCheck, DamagedStateTakesTheMailboxAsKnown)
{
    const char *damaged[] = {"", "pollnap seen 1\n", "pollnap seen 1\nimap x 3\n", "garbage\n\x01\x02",
                             "pollnap seen 1\npop3 5\nonly-one\n"};
    for (const char *text : damaged) {
        SCOPED_TRACE(text);
        std::filesystem::create_directories(stateHome + "/pollnap");
        std::ofstream(statePath()) << text;
        restart(NOTIFY_FULL);
        dovecotDeliver(&server, 1);
        NewMail found;
        EXPECT_GE(check(&found), 1);
        EXPECT_EQ(found.fresh, 0);
        SeenState state;
        EXPECT_EQ(seenLoad(statePath(), &state), SEEN_LOADED);
        dovecotDeliver(&server, 1);
        check(&found);
        EXPECT_EQ(found.fresh, 1);
    }
}

// The profile changed to another server between two runs: what the state
// kept of the first server tells nothing of the second, whose mail is taken
// as known, not announced; from then on the state is the second's, and
// going back takes the first's as known in turn.
TEST_P(NewMailCheck, AnotherServerAnnouncesNoneOfItsMail)
{
    PrivateDovecot other;
    ASSERT_TRUE(dovecotStart(&other, "alice", "secret", true));
    std::string bundle = stateHome + "/both.pem";
    std::ofstream(bundle) << fileText(server.ca) << fileText(other.ca);
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    dovecotDeliver(&server, 1);
    firstCheck();
    dovecotDeliver(&other, 3);
    if (GetParam().imap) {
        // Two mailboxes made in the same second share a UIDVALIDITY: the
        // first server's highest UID then reads as the second's.
        std::string status = imapRawSession(other.imapPort, {"LOGIN alice secret", "STATUS INBOX (UIDVALIDITY)",
                                                             "LOGOUT"});
        std::smatch validity;
        ASSERT_TRUE(std::regex_search(status, validity, std::regex(R"(UIDVALIDITY (\d+))")));
        SeenState first;
        ASSERT_EQ(seenLoad(statePath(), &first), SEEN_LOADED);
        first.uidValidity = (uint32_t)std::stoul(validity[1].str());
        ASSERT_EQ(seenSave(statePath(), first), 1);
    }

    restart(NOTIFY_FULL);
    NewMail found;
    EXPECT_EQ(checkAt(hostOf(other), &found), 3);
    EXPECT_EQ(found.fresh, 0);
    EXPECT_EQ(found.fetches, 0);
    SeenState state;
    ASSERT_EQ(seenLoad(statePath(), &state), SEEN_LOADED);
    EXPECT_EQ(state.server, hostOf(other));
    EXPECT_EQ(state.user, "alice");

    dovecotDeliver(&other, 1);
    restart(NOTIFY_FULL);
    EXPECT_EQ(checkAt(hostOf(other), &found), 4);
    EXPECT_EQ(found.fresh, 1);

    dovecotDeliver(&server, 2);
    restart(NOTIFY_FULL);
    EXPECT_EQ(check(&found), 3);
    EXPECT_EQ(found.fresh, 0);
    dovecotDeliver(&server, 1);
    EXPECT_EQ(check(&found), 4);
    EXPECT_EQ(found.fresh, 1);
    imapClose(&kept);
    dovecotStop(&other);
}

// A state file of an older version names no account: the first check takes
// the mailbox as known (no notice for what came before), and the file then
// names this account.
TEST_P(NewMailCheck, OlderStateFileTakesTheMailboxAsKnown)
{
    firstCheck();   // for the mailbox's UIDVALIDITY
    SeenState state;
    ASSERT_EQ(seenLoad(statePath(), &state), SEEN_LOADED);
    // As an older version wrote it, with nothing told of yet: read as this
    // account's, both messages would be new.
    std::ofstream(statePath()) << (GetParam().imap ? "pollnap seen 1\nimap " + std::to_string(state.uidValidity) + " 0\n"
                                                   : std::string("pollnap seen 1\npop3 0\n"));
    dovecotDeliver(&server, 2);
    restart(NOTIFY_FULL);
    NewMail found;
    EXPECT_EQ(check(&found), 2);
    EXPECT_EQ(found.fresh, 0);
    ASSERT_EQ(seenLoad(statePath(), &state), SEEN_LOADED);
    EXPECT_EQ(state.server, host());
    EXPECT_EQ(state.user, "alice");
    dovecotDeliver(&server, 1);
    restart(NOTIFY_FULL);
    EXPECT_EQ(check(&found), 3);
    EXPECT_EQ(found.fresh, 1);
}

// NOTIFY=1 and NOTIFY=0 read no header at all: nothing of a subject can show
// anywhere.
TEST_P(NewMailCheck, CountOnlyReadsNoHeaders)
{
    for (int notify : {NOTIFY_COUNT, NOTIFY_OFF}) {
        SCOPED_TRACE(notify);
        restart(notify);
        firstCheck();
        ASSERT_TRUE(dovecotDeliverRaw(&server, message("secret@example.invalid", "do not show")));
        NewMail found;
        ASSERT_GE(check(&found), 1);
        EXPECT_EQ(found.fresh, 1);
        EXPECT_EQ(found.named, 0);
        EXPECT_EQ(found.fetches, 0);
        EXPECT_STREQ(found.headers[0].subject, "");
    }
}

// No check changes a flag: seen, flagged and unseen messages, old and new,
// look the same to a second client before and after.
TEST_P(NewMailCheck, FlagsStayAsTheyWere)
{
    dovecotDeliver(&server, 4);
    imapRawSession(server.imapPort, {"LOGIN alice secret", "SELECT INBOX", "STORE 1 +FLAGS (\\Seen)",
                                     "STORE 2 +FLAGS (\\Flagged)", "LOGOUT"});
    firstCheck();
    dovecotDeliver(&server, 5);
    std::string before = flags();
    ASSERT_NE(before.find("\\Seen"), std::string::npos);
    NewMail found;
    ASSERT_EQ(check(&found), GetParam().imap ? 8 : 9);
    EXPECT_EQ(found.fresh, 5);
    EXPECT_EQ(found.named, 3);
    check(&found);
    EXPECT_EQ(flags(), before);
}

// Mail told of and then read in another program: the check after the last
// of it is read says so, once (the notice is then withdrawn); while one of
// them is unread, and for mail never told of, it says nothing. Mail that
// came later joins what waits to be read. POP3 knows no flags: never.
TEST_P(NewMailCheck, ToldMailReadElsewhereIsSaidOnce)
{
    dovecotDeliver(&server, 1);
    firstCheck();
    readElsewhere(-1);
    NewMail found;
    check(&found);
    EXPECT_EQ(found.toldRead, 0) << "mail never told of";
    dovecotDeliver(&server, 2);
    ASSERT_GE(check(&found), 0);
    EXPECT_EQ(found.fresh, 2);
    EXPECT_EQ(found.toldRead, 0);
    readElsewhere(1);
    check(&found);
    EXPECT_EQ(found.toldRead, 0) << "one of the two is unread";
    dovecotDeliver(&server, 1);
    check(&found);
    EXPECT_EQ(found.fresh, 1);
    readElsewhere(1);
    check(&found);
    EXPECT_EQ(found.toldRead, 0) << "the later one is unread";
    readElsewhere(-1);
    ASSERT_GE(check(&found), 0);
    EXPECT_EQ(found.toldRead, GetParam().imap ? 1 : 0);
    check(&found);
    EXPECT_EQ(found.toldRead, 0) << "said twice";
}

// ONMAIL learns how many are new, how many there are and the server, and
// nothing else of the account; it reads nothing; it gets every signal at
// its default and none blocked, though the program ignores SIGPIPE and
// blocks others. A second one does not start while the first runs, nor
// within ONMAIL_GAP_MS of it: new mail meanwhile is held, adds up, and runs
// once when the time is up.
TEST_P(NewMailCheck, OnMailGetsItsValuesAndIsHeldBetweenRuns)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::string out = stateHome + "/onmail.out";
    // What a program it runs is given, less the C library's own two signals
    // (32, 33), which its posix_spawn leaves ignored.
    std::string command = "{ echo \"new=$POLLNAP_NEW count=$POLLNAP_COUNT host=$POLLNAP_HOST\"; env; "
                          "readlink /proc/self/fd/0; cat; "
                          "set -- $(grep -E '^Sig(Blk|Ign)' /proc/self/status); "
                          "printf 'signals %s %x\\n' \"$2\" $((0x$4 & ~0x180000000)); } >> " + out +
                          "; sleep 2; echo ended >> " + out;
    restart(NOTIFY_FULL, command.c_str());
    firstCheck();
    dovecotDeliver(&server, 2);
    NewMail found;
    StdoutCapture lines;
    ASSERT_EQ(check(&found), 2);
    EXPECT_TRUE(onMailRunning());
    dovecotDeliver(&server, 1);
    ASSERT_EQ(check(&found), 3);
    EXPECT_EQ(found.fresh, 1);
    EXPECT_EQ(onMailHeld(), 1);
    for (int i = 0; i < 100 && onMailRunning(); i++) usleep(100000);
    EXPECT_FALSE(onMailRunning());
    std::string text = fileText(out);
    EXPECT_NE(text.find("new=2 count=2 host=" + host() + "\n"), std::string::npos);
    EXPECT_EQ(text.find("new=1"), std::string::npos);   // the held one has not run yet
    EXPECT_NE(text.find("\n/dev/null\n"), std::string::npos);
    EXPECT_NE(text.find("\nsignals 0000000000000000 0\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos);
    EXPECT_EQ(text.find("already"), std::string::npos);
    // Within the gap the next new mail joins the held one.
    dovecotDeliver(&server, 1);
    ASSERT_EQ(check(&found), 4);
    EXPECT_EQ(onMailHeld(), 2);
    EXPECT_FALSE(onMailRunning());
    std::vector<std::string> said = lines.lines();
    EXPECT_EQ(std::count(said.begin(), said.end(), "ONMAIL held: the last one still runs"), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), "ONMAIL held: one ran less than 10 s ago"), 1);
    // The held figures run once when the time is up, the latest count with
    // the new ones added up.
    for (int i = 0; i < 150 && fileText(out).find("new=2 count=4") == std::string::npos; i++) usleep(100000);
    for (int i = 0; i < 100 && onMailRunning(); i++) usleep(100000);
    text = fileText(out);
    EXPECT_NE(text.find("new=2 count=4 host=" + host() + "\n"), std::string::npos);
    EXPECT_EQ(text.find("new=1"), std::string::npos);
    EXPECT_EQ(onMailHeld(), 0);
    size_t ended = 0;
    for (size_t at = text.find("ended"); at != std::string::npos; at = text.find("ended", at + 1)) ended++;
    EXPECT_EQ(ended, 2u);
}

const Protocol protocols[] = {{"IMAP", true}, {"POP3", false}};
INSTANTIATE_TEST_SUITE_P(Dovecot, NewMailCheck, ::testing::ValuesIn(protocols),
                         [](const ::testing::TestParamInfo<Protocol> &p) { return std::string(p.param.name); });

// A mailbox made anew under the same name (another UIDVALIDITY) starts
// afresh: what it holds is taken as known.
TEST(NewMailImap, OtherUidValidityStartsAfresh)
{
    PrivateDovecot server;
    alarm(300);
    ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true));
    setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
    char dir[] = "/tmp/pollnap-newmail-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_STATE_HOME", dir, 1);
    std::string path = std::string(dir) + "/pollnap/" + name + ".seen";
    std::string host = "imaps://localhost:" + std::to_string(server.imapsPort);
    dovecotDeliver(&server, 3);
    ImapSession kept;
    imapBegin(&kept, -1);
    newmailBegin(name, NOTIFY_FULL, "");
    NewMail found;
    ASSERT_EQ(newmailCheck(host.c_str(), "alice", "secret", SASL_NONE, &kept, &found), 3);
    imapClose(&kept);
    SeenState state;
    ASSERT_EQ(seenLoad(path, &state), SEEN_LOADED);
    uint32_t validity = state.uidValidity;
    state.uidValidity = validity + 1;   // as if the mailbox were another one
    state.highestUid = 0;
    ASSERT_EQ(seenSave(path, state), 1);
    newmailBegin(name, NOTIFY_FULL, "");
    EXPECT_EQ(newmailCheck(host.c_str(), "alice", "secret", SASL_NONE, &kept, &found), 3);
    EXPECT_EQ(found.fresh, 0);
    imapClose(&kept);
    ASSERT_EQ(seenLoad(path, &state), SEEN_LOADED);
    EXPECT_EQ(state.uidValidity, validity);
    dovecotStop(&server);
    std::filesystem::remove_all(dir);
}

// Transcripts for what Dovecot will not do: a server without UIDL, and
// header blocks with stuffed dots and lines longer than any reply line.
struct PopScript {
    const char *name;
    std::string state;                   // the state file's text, "" for none; {host}: the server's
    std::vector<std::string> replies;    // after the greeting, USER, PASS and STAT
    std::vector<int> fresh;              // new messages told by each of two checks
    std::string sent;                    // what the client sent after STAT, each check
    std::string subject;                 // the newest message's subject after the first check
};

void PrintTo(const PopScript &c, std::ostream *os) { *os << c.name; }

const std::string longLine = std::string(300, 'y');

const PopScript popScripts[] = {
    // As before there were unique ids: mail at the first check is told, the
    // same count again is not.
    {"no_uidl_counts", "", {"-ERR no\r\n", "+OK\r\n"}, {2, 0}, "UIDL\r\nQUIT\r\n", ""},
    {"uidl_first_check_knows_all", "", {"+OK\r\n1 a\r\n2 b\r\n.\r\n", "+OK\r\n"}, {0, 0},
     "UIDL\r\nQUIT\r\n", ""},
    // Dots within a line are text; a line longer than any reply line is read whole.
    {"uidl_top_dots_and_long_line", "pollnap seen 2\nserver {host}\nuser alice\npop3 1\na\n",
     {"+OK\r\n1 a\r\n2 b\r\n.\r\n",
      "+OK\r\nFrom: x@example.invalid\r\nSubject: ..dotted " + longLine + "\r\n.\r\n", "+OK\r\n"},
     {1, 0}, "UIDL\r\nTOP 2 0\r\nQUIT\r\n", "..dotted " + longLine.substr(0, 111)},
    // A listing that does not number the messages in order tells nothing
    // and ends the session: its rest would be read as replies.
    {"uidl_listing_out_of_order", "pollnap seen 2\nserver {host}\nuser alice\npop3 1\na\n",
     {"+OK\r\n2 b\r\n1 a\r\n.\r\n", "+OK\r\n"}, {0, 0}, "UIDL\r\n", ""},
    // The state of another server, of another user on this one, or of an
    // older version that names none: what is listed is taken as known.
    {"uidl_other_server_state", "pollnap seen 2\nserver mail.example.org\nuser alice\npop3 1\na\n",
     {"+OK\r\n1 a\r\n2 b\r\n.\r\n", "+OK\r\n"}, {0, 0}, "UIDL\r\nQUIT\r\n", ""},
    {"uidl_other_user_state", "pollnap seen 2\nserver {host}\nuser bob\npop3 1\na\n",
     {"+OK\r\n1 a\r\n2 b\r\n.\r\n", "+OK\r\n"}, {0, 0}, "UIDL\r\nQUIT\r\n", ""},
    {"uidl_older_state", "pollnap seen 1\npop3 1\na\n", {"+OK\r\n1 a\r\n2 b\r\n.\r\n", "+OK\r\n"}, {0, 0},
     "UIDL\r\nQUIT\r\n", ""},
};

class PopTranscript : public ::testing::TestWithParam<PopScript> {};

TEST_P(PopTranscript, NewMailFromTheListing)
{
    const PopScript &c = GetParam();
    char dir[] = "/tmp/pollnap-newmail-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_STATE_HOME", dir, 1);
    std::vector<std::string> replies = {"+OK ready\r\n", "+OK\r\n", "+OK\r\n", "+OK 2 200\r\n"};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    ScriptedServer server;
    serverStart(&server, replies, false, 2);
    if (!c.state.empty()) {
        std::string state = std::regex_replace(c.state, std::regex("\\{host\\}"), serverHost(&server));
        std::filesystem::create_directories(std::string(dir) + "/pollnap");
        std::ofstream(std::string(dir) + "/pollnap/" + name + ".seen") << state;
    }
    newmailBegin(name, NOTIFY_FULL, "");
    ImapSession kept;
    imapBegin(&kept, -1);
    for (int i = 0; i < 2; i++) {
        NewMail found;
        EXPECT_EQ(newmailCheck(serverHost(&server).c_str(), "alice", "secret", SASL_NONE, &kept, &found), 2);
        EXPECT_EQ(found.fresh, c.fresh[i]) << "check " << i + 1;
        if (i == 0) {
            EXPECT_EQ(std::string(found.headers[0].subject), c.subject);
        }
    }
    // The second check knows what the first saw: it asks for no header.
    std::string again = std::regex_replace(c.sent, std::regex("TOP [0-9]+ 0\r\n"), "");
    std::string login = "USER alice\r\nPASS secret\r\nSTAT\r\n";
    EXPECT_EQ(serverFinish(&server), login + c.sent + login + again);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scripts, PopTranscript, ::testing::ValuesIn(popScripts),
                         [](const ::testing::TestParamInfo<PopScript> &p) { return std::string(p.param.name); });

// TOP's answer as the header block: dot-stuffing undone at line starts only,
// the final "." line left out, a block longer than the buffer cut while the
// rest is still read (the session goes on), a refusal, a broken stream.
struct TopCase {
    const char *name;
    std::string reply;
    size_t size;            // the buffer
    long result;
    std::string block;
};

void PrintTo(const TopCase &c, std::ostream *os) { *os << c.name; }

const TopCase topCases[] = {
    {"plain", "+OK\r\nFrom: a\r\nSubject: b\r\n.\r\n", 1024, 21, "From: a\r\nSubject: b\r\n"},
    {"stuffed", "+OK\r\n..X: y\r\n..\r\nZ: .. w\r\n.\r\n", 1024, 19, ".X: y\r\n.\r\nZ: .. w\r\n"},
    {"cut", "+OK\r\nSubject: abcdefgh\r\n..\r\n.\r\n", 12, 12, "Subject: abc"},
    {"long_line", "+OK\r\nSubject: " + std::string(5000, 'z') + "\r\n.\r\n", 8192, 5011,
     "Subject: " + std::string(5000, 'z') + "\r\n"},
    {"empty", "+OK\r\n.\r\n", 1024, 0, ""},
    {"refused", "-ERR no such message\r\n", 1024, 0, ""},
};

class PopTop : public ::testing::TestWithParam<TopCase> {};

TEST_P(PopTop, GivesTheHeaderBlock)
{
    const TopCase &c = GetParam();
    ScriptedServer server;
    serverStart(&server, {"+OK ready\r\n", c.reply, "+OK bye\r\n"});
    int stream = popConn(serverHost(&server).c_str());
    ASSERT_GE(stream, 0);
    std::vector<char> block(c.size);
    long got = popTop(stream, 7, block.data(), block.size());
    EXPECT_EQ(got, c.result);
    if (got > 0) {
        EXPECT_EQ(std::string(block.data(), (size_t)got), c.block);
    }
    EXPECT_EQ(popQuit(stream), 1);   // the answer was read to its end: QUIT gets its own reply
    lineClose(stream);
    EXPECT_EQ(serverFinish(&server), "TOP 7 0\r\nQUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, PopTop, ::testing::ValuesIn(topCases),
                         [](const ::testing::TestParamInfo<TopCase> &p) { return std::string(p.param.name); });

// A stream that ends inside the answer is a failure, not a block.
TEST(PopTopBroken, EndsWithTheStream)
{
    ScriptedServer server;
    serverStart(&server, {"+OK ready\r\n", "+OK\r\nSubject: cut off\r\n"});
    int stream = popConn(serverHost(&server).c_str());
    ASSERT_GE(stream, 0);
    lineSetTimeout(2000);
    char block[256];
    EXPECT_EQ(popTop(stream, 1, block, sizeof block), -1);
    lineClose(stream);
    serverFinish(&server);
}

/* Bounded answers */

// A state folder of its own for one test, removed at its end.
struct StateHome {
    char dir[32] = "/tmp/pollnap-newmail-XXXXXX";
    StateHome()
    {
        if (mkdtemp(dir)) setenv("XDG_STATE_HOME", dir, 1);
    }
    ~StateHome() { std::filesystem::remove_all(dir); }
};

// A listing longer than the state keeps: only the newest ids are held, and a
// new message's TOP still names it by its number in the whole listing.
TEST(PopBounds, NewMailBeyondTheKeptIdsIsNamedByItsNumber)
{
    StateHome home;
    newmailBegin(name, NOTIFY_FULL, "");
    const long known = SEEN_IDS_MAX + 1;   // the first check's listing; the second has one more
    int session = 0;
    ScriptedServer server;
    server.lines = [&session, known](long n, std::string *out) {
        if (n == 1) session++;
        long count = known + (session > 1);
        if (n > count + 1) return false;
        if (n == count + 1) return out->append(".\r\n"), true;
        out->append(std::to_string(n)).append(" u").append(std::to_string(n)).append("\r\n");
        return true;
    };
    serverStart(&server, {"+OK ready\r\n", "+OK\r\n", "+OK\r\n", "+OK 5 500\r\n", "+OK\r\n", LINES,
                          "+OK\r\nSubject: newest\r\n.\r\n", "+OK\r\n"},
                false, 2);
    ImapSession kept;
    imapBegin(&kept, -1);
    NewMail found;
    EXPECT_EQ(newmailCheck(serverHost(&server).c_str(), "alice", "secret", SASL_NONE, &kept, &found), 5);
    EXPECT_EQ(found.fresh, 0);
    EXPECT_EQ(newmailCheck(serverHost(&server).c_str(), "alice", "secret", SASL_NONE, &kept, &found), 5);
    EXPECT_EQ(found.fresh, 1);
    EXPECT_STREQ(found.headers[0].subject, "newest");
    std::string login = "USER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\n";
    EXPECT_EQ(serverFinish(&server),
              login + "QUIT\r\n" + login + "TOP " + std::to_string(known + 1) + " 0\r\nQUIT\r\n");
}

// A TOP that never ends fails the check with the time-out's cause and
// changes nothing, in memory or on disk: the next check tells the same
// message. Each check has a server of its own on the one port.
TEST(PopBounds, AnswerOutOfTimeFailsTheCheckAndChangesNothing)
{
    StateHome home;
    newmailBegin(name, NOTIFY_FULL, "");
    lineSetTimeout(1000);
    const std::string login[] = {"+OK ready\r\n", "+OK\r\n", "+OK\r\n", "+OK 2 200\r\n"};
    const std::string both = "+OK\r\n1 u1\r\n2 u2\r\n.\r\n";
    std::vector<std::vector<std::string>> answers = {
        {"+OK\r\n1 u1\r\n.\r\n", "+OK\r\n"},
        {both, "+OK\r\nSubject: slow\r\n", SILENT},
        {both, "+OK\r\nSubject: told\r\n.\r\n", "+OK\r\n"},
    };
    int results[] = {2, -1, 2}, fresh[] = {0, 0, 1};
    int port = 0;
    ImapSession kept;
    imapBegin(&kept, -1);
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(i);
        ScriptedServer server;
        server.wantedPort = port;
        std::vector<std::string> replies(std::begin(login), std::end(login));
        replies.insert(replies.end(), answers[i].begin(), answers[i].end());
        serverStart(&server, replies);
        port = server.port;
        NewMail found;
        EXPECT_EQ(newmailCheck(serverHost(&server).c_str(), "alice", "secret", SASL_NONE, &kept, &found), results[i]);
        EXPECT_EQ(found.fresh, fresh[i]);
        if (results[i] < 0) {
            EXPECT_EQ(serverLastCause(), SERVER_CAUSE_TIMEOUT);
        }
        serverFinish(&server);
    }
}

}  // namespace
