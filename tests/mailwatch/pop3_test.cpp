// The POP3 session against a scripted server: the server's replies in, the
// result and the exact bytes the client sent out, compared whole.
#include "mailwatch/line.h"
#include "mailwatch/pop3.h"
#include "mailwatch/server.h"
#include "settings/seen.h"
#include "tests/mailwatch/scripted_server.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const GREETING = "+OK POP3 ready\r\n";
const char *const OK = "+OK\r\n";
const std::string USER = "USER alice\r\n";
const std::string PASS = "PASS secret\r\n";
const std::string STAT = "STAT\r\n";
const std::string QUIT = "QUIT\r\n";
const std::string WHOLE = USER + PASS + STAT + QUIT;

int openFiles()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

struct Transcript {
    const char *name;
    std::vector<std::string> replies;   // greeting, then one reply per client line
    int result;                         // of popCheck
    std::string sent;                   // every byte the client sent
    const char *user = "alice";
    const char *password = "secret";
    bool bytewise = false;
};

void PrintTo(const Transcript &t, std::ostream *os) { *os << t.name; }

class Pop3Transcript : public testing::TestWithParam<Transcript> {};

// The time-out is short so that the silent cases end soon; a check that
// leaves a socket open shows as one more open file afterwards.
TEST_P(Pop3Transcript, GivesResultAndSendsExactly)
{
    const Transcript &t = GetParam();
    lineSetTimeout(300);
    int filesBefore = openFiles();
    ScriptedServer server;
    serverStart(&server, t.replies, t.bytewise);
    EXPECT_EQ(popCheck(serverHost(&server).c_str(), t.user, t.password), t.result);
    EXPECT_EQ(serverFinish(&server), t.sent);
    EXPECT_EQ(openFiles(), filesBefore);
}

std::string line(size_t textLength, const std::string &start)
{
    return start + std::string(textLength - start.size(), 'x') + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(Stat, Pop3Transcript, testing::Values(
    Transcript{"zero", {GREETING, OK, OK, "+OK 0 0\r\n", OK}, 0, WHOLE},
    Transcript{"three", {GREETING, OK, OK, "+OK 3 120\r\n", OK}, 3, WHOLE},
    Transcript{"twoSpaces", {GREETING, OK, OK, "+OK  12 4000\r\n", OK}, 12, WHOLE},
    Transcript{"tab", {GREETING, OK, OK, "+OK\t5 10\r\n", OK}, 5, WHOLE},
    Transcript{"digitsThenLetters", {GREETING, OK, OK, "+OK 7abc\r\n", OK}, 7, WHOLE},
    Transcript{"okAlone", {GREETING, OK, OK, "+OK\r\n"}, -3, USER + PASS + STAT},
    Transcript{"lettersAfterOk", {GREETING, OK, OK, "+OKabc 3 120\r\n"}, -3, USER + PASS + STAT},
    Transcript{"minusSign", {GREETING, OK, OK, "+OK -3 120\r\n"}, -3, USER + PASS + STAT},
    Transcript{"lowerCase", {GREETING, OK, OK, "+ok 3 120\r\n"}, -3, USER + PASS + STAT},
    Transcript{"refused", {GREETING, OK, OK, "-ERR busy\r\n"}, -3, USER + PASS + STAT},
    Transcript{"above65535", {GREETING, OK, OK, "+OK 70000 1\r\n", OK}, 70000, WHOLE},
    Transcript{"aboveInt", {GREETING, OK, OK, "+OK 99999999999 1\r\n", OK}, INT_MAX, WHOLE}),
    [](const testing::TestParamInfo<Transcript> &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Dialogue, Pop3Transcript, testing::Values(
    Transcript{"negativeGreeting", {"-ERR go away\r\n"}, -1, ""},
    Transcript{"userRefused", {GREETING, "-ERR who\r\n"}, -2, USER},
    Transcript{"passRefused", {GREETING, OK, "-ERR no\r\n"}, -2, USER + PASS},
    Transcript{"quitRefused", {GREETING, OK, OK, "+OK 3 120\r\n", "-ERR stay\r\n"}, 3, WHOLE},
    Transcript{"lostAfterStat", {GREETING, OK, OK, "+OK 3 120\r\n", HANGUP}, 3, WHOLE},
    Transcript{"closedAfterStat", {GREETING, OK, OK, "+OK 3 120\r\n", CLOSE}, 3, USER + PASS + STAT},
    Transcript{"singleBytes", {GREETING, OK, OK, "+OK 3 120\r\n", OK}, 3, WHOLE, "alice",
               "secret", true},
    Transcript{"twoLinesInOneSegment", {GREETING, "+OK user\r\n+OK pass\r\n", "", "+OK 2 9\r\n", OK},
               2, WHOLE},
    Transcript{"crCrLf", {"+OK hi\r\r\n", OK, OK, "+OK 4 1\r\r\n", OK}, 4, WHOLE},
    Transcript{"lfWithoutCr", {"+OK one\nstill the greeting\r\n", OK, OK, "+OK\n5 10\r\n", OK}, 5,
               WHOLE},
    Transcript{"megabyteGreeting", {line(1 << 20, "+OK "), OK, OK, "+OK 3 120\r\n", OK}, 3, WHOLE},
    Transcript{"megabyteStat", {GREETING, OK, OK, line(1 << 20, "+OK 6 "), OK}, 6, WHOLE}),
    [](const testing::TestParamInfo<Transcript> &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Hostile, Pop3Transcript, testing::Values(
    Transcript{"silentGreeting", {SILENT}, -1, ""},
    Transcript{"silentAfterUser", {GREETING, SILENT}, -2, USER},
    Transcript{"silentAfterStat", {GREETING, OK, OK, SILENT}, -3, USER + PASS + STAT},
    Transcript{"silentAfterQuit", {GREETING, OK, OK, "+OK 3 120\r\n", SILENT}, 3, WHOLE},
    Transcript{"greetingCutOff", {"+OK hel", HANGUP}, -1, ""},
    Transcript{"statCutOff", {GREETING, OK, OK, "+OK 3", HANGUP}, -3, USER + PASS + STAT},
    Transcript{"userWithLineBreak", {GREETING, OK, OK, "+OK 1 1\r\n", OK}, -2, "",
               "alice\r\nDELE 1", "secret"},
    Transcript{"passwordWithLf", {GREETING, OK, OK, "+OK 1 1\r\n", OK}, -2, "", "alice",
               "secret\nDELE 1"},
    Transcript{"passwordWithCr", {GREETING, OK, OK, "+OK 1 1\r\n", OK}, -2, "", "alice",
               "secret\rDELE 1"}),
    [](const testing::TestParamInfo<Transcript> &p) { return std::string(p.param.name); });

// Longer than any account field can hold: the command would not fit the
// line buffer with its CR LF, so it is not sent at all.
TEST(Pop3Auth, TooLongUserIsNotSent)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 1 1\r\n", OK});
    std::string user(300, 'u');
    EXPECT_EQ(popCheck(serverHost(&server).c_str(), user.c_str(), "secret"), -2);
    EXPECT_EQ(serverFinish(&server), "");
}

/* Where the connection goes */

struct HostCase {
    std::string host;   // "PORT" stands for the scripted server's port
    int result;         // of popCheck
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << '"' << c.host << '"'; }

class Pop3Host : public testing::TestWithParam<HostCase> {};

TEST_P(Pop3Host, ReachesTheServerOrFails)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK, OK, "+OK 3 120\r\n", OK});
    std::string host = GetParam().host;
    size_t at = host.find("PORT");
    if (at != std::string::npos) host.replace(at, 4, std::to_string(server.port));
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), GetParam().result);
    EXPECT_EQ(serverFinish(&server), GetParam().result == 3 ? WHOLE : "");
}

INSTANTIATE_TEST_SUITE_P(Forms, Pop3Host, testing::Values(
    HostCase{"127.0.0.1:PORT", 3},
    HostCase{"127.1:PORT", 3},           // a.d
    HostCase{"127.0.1:PORT", 3},         // a.b.d
    HostCase{"2130706433:PORT", 3},      // one 32-bit number
    HostCase{"0x7f.1:PORT", 3},          // hexadecimal parts
    HostCase{"localhost:PORT", 3},       // a name, looked up
    HostCase{"1.2.3.4.5:PORT", -1},      // digit first, but no address
    HostCase{"127.0.0.1x:PORT", -1},
    HostCase{"1localhost:PORT", -1},     // digit first: an address, and not a valid one
    HostCase{"127.0.0.1:", -1},          // ports out of range or no number
    HostCase{"127.0.0.1:0", -1},
    HostCase{"127.0.0.1:65536", -1},
    HostCase{"127.0.0.1:-1", -1},
    HostCase{"127.0.0.1:11o", -1},
    HostCase{"", -1},
    HostCase{"::1:PORT", -1},            // IPv6 only in brackets
    HostCase{"[::1:PORT", -1},
    HostCase{"[::1]x:PORT", -1},
    HostCase{"[127.0.0.1]:PORT", -1},    // brackets hold IPv6 only
    HostCase{"[]:PORT", -1},
    HostCase{"localhost:1:PORT", -1},
    HostCase{"pop3s://", -1},
    HostCase{"pop3://:PORT", -1},
    HostCase{"pop3x://localhost:PORT", -1}));

TEST(Pop3Conn, NothingListeningGivesMinusThree)
{
    std::string host = "127.0.0.1:" + std::to_string(closedPort());
    EXPECT_EQ(popConn(host.c_str()), -3);
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), -1);
}

TEST(Pop3Conn, EndOfStreamBeforeGreetingGivesMinusFour)
{
    ScriptedServer server;
    serverStart(&server, {HANGUP});
    EXPECT_EQ(popConn(serverHost(&server).c_str()), -4);
    EXPECT_EQ(serverFinish(&server), "");
}

TEST(Pop3Conn, NegativeGreetingGivesMinusFive)
{
    ScriptedServer server;
    serverStart(&server, {"-ERR\r\n"});
    EXPECT_EQ(popConn(serverHost(&server).c_str()), -5);
    EXPECT_EQ(serverFinish(&server), "");
}

TEST(Pop3Conn, PositiveGreetingGivesTheStream)
{
    ScriptedServer server;
    serverStart(&server, {GREETING, OK});
    int stream = popConn(serverHost(&server).c_str());
    ASSERT_GE(stream, 0);
    EXPECT_EQ(popQuit(stream), 1);
    lineClose(stream);
    EXPECT_EQ(serverFinish(&server), QUIT);
}

// No file can be opened any more, so no socket can be made.
TEST(Pop3Conn, NoSocketGivesMinusTwo)
{
    int next = dup(0);
    close(next);
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t saved = limit.rlim_cur;
    limit.rlim_cur = (rlim_t)next;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(popConn("127.0.0.1"), -2);
    EXPECT_EQ(popCheck("127.0.0.1", "alice", "secret"), -1);
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_NOFILE, &limit);
}

/* Why a check failed */

struct CauseCase {
    const char *name;
    std::vector<std::string> replies;   // the server's script; empty: the host below alone
    const char *host;                   // used when there is no script
    int result;                         // of popCheck
    int cause;                          // serverLastCause after it
};

void PrintTo(const CauseCase &c, std::ostream *os) { *os << c.name; }

class Pop3Cause : public testing::TestWithParam<CauseCase> {};

TEST_P(Pop3Cause, IsRecordedForTheFailedCheck)
{
    const CauseCase &c = GetParam();
    lineSetTimeout(c.cause == SERVER_CAUSE_TIMEOUT ? 300 : 10000);   // only the silent cases wait
    ScriptedServer server;
    serverStart(&server, c.replies);
    std::string host = c.replies.empty() ? c.host : serverHost(&server);
    if (host == "CLOSED") host = "127.0.0.1:" + std::to_string(closedPort());
    EXPECT_EQ(popCheck(host.c_str(), "alice", "secret"), c.result);
    EXPECT_EQ(serverLastCause(), c.cause);
    EXPECT_STRNE(serverCauseText(serverLastCause()), "");
    serverFinish(&server);
}

INSTANTIATE_TEST_SUITE_P(Causes, Pop3Cause, testing::Values(
    CauseCase{"success", {GREETING, OK, OK, "+OK 3 120\r\n", OK}, "", 3, SERVER_CAUSE_NONE},
    CauseCase{"nameNotFound", {}, "no-such-host.invalid", -1, SERVER_CAUSE_NOT_FOUND},
    CauseCase{"badAddress", {}, "1.2.3.4.5", -1, SERVER_CAUSE_NOT_FOUND},
    CauseCase{"badPort", {}, "127.0.0.1:0", -1, SERVER_CAUSE_NOT_FOUND},
    CauseCase{"nothingListening", {}, "CLOSED", -1, SERVER_CAUSE_REFUSED},
    CauseCase{"negativeGreeting", {"-ERR go away\r\n"}, "", -1, SERVER_CAUSE_REFUSED},
    CauseCase{"silentGreeting", {SILENT}, "", -1, SERVER_CAUSE_TIMEOUT},
    CauseCase{"hangupBeforeGreeting", {HANGUP}, "", -1, SERVER_CAUSE_CLOSED},
    CauseCase{"userRefused", {GREETING, "-ERR who\r\n"}, "", -2, SERVER_CAUSE_LOGIN},
    CauseCase{"passRefused", {GREETING, OK, "-ERR no\r\n"}, "", -2, SERVER_CAUSE_LOGIN},
    CauseCase{"silentAfterPass", {GREETING, OK, SILENT}, "", -2, SERVER_CAUSE_TIMEOUT},
    CauseCase{"closedAfterUser", {GREETING, CLOSE}, "", -2, SERVER_CAUSE_CLOSED},
    CauseCase{"statRefused", {GREETING, OK, OK, "-ERR busy\r\n"}, "", -3, SERVER_CAUSE_NO_COUNT},
    CauseCase{"statWithoutCount", {GREETING, OK, OK, "+OK\r\n"}, "", -3, SERVER_CAUSE_NO_COUNT},
    CauseCase{"silentAfterStat", {GREETING, OK, OK, SILENT}, "", -3, SERVER_CAUSE_TIMEOUT}),
    [](const testing::TestParamInfo<CauseCase> &p) { return std::string(p.param.name); });

// Every cause has words of its own, and the success reads as one.
TEST(Pop3Cause, EveryCauseHasItsOwnText)
{
    std::set<std::string> texts;
    for (int cause = SERVER_CAUSE_NONE; cause <= SERVER_CAUSE_NO_OAUTHBEARER; cause++)
        texts.insert(serverCauseText(cause));
    EXPECT_EQ(texts.size(), (size_t)(SERVER_CAUSE_NO_OAUTHBEARER + 1));
    EXPECT_STREQ(serverCauseText(-1), "the check failed");
}

/* Single steps on an open session */

struct StatCase {
    std::string reply;
    int result;
};

void PrintTo(const StatCase &c, std::ostream *os) { *os << testing::PrintToString(c.reply); }

class Pop3Stat : public testing::TestWithParam<StatCase> {};

TEST_P(Pop3Stat, GivesCountOrPhaseCode)
{
    lineSetTimeout(300);
    ScriptedServer server;
    serverStart(&server, {GREETING, GetParam().reply});
    int stream = popConn(serverHost(&server).c_str());
    ASSERT_GE(stream, 0);
    EXPECT_EQ(popStat(stream), GetParam().result);
    lineClose(stream);
    EXPECT_EQ(serverFinish(&server), STAT);
}

INSTANTIATE_TEST_SUITE_P(Replies, Pop3Stat, testing::Values(
    StatCase{"+OK 3 120\r\n", 3},
    StatCase{"+OK\r\n", -4},
    StatCase{"+OKabc 3 120\r\n", -4},
    StatCase{"+OK -1 0\r\n", -4},
    StatCase{"-ERR\r\n", -3},
    StatCase{HANGUP, -2},
    StatCase{SILENT, -2}));

TEST(Pop3IsOK, LooksAtTheFirstThreeBytesOnly)
{
    EXPECT_EQ(popIsOK("+OK"), 1);
    EXPECT_EQ(popIsOK("+OKabc"), 1);
    EXPECT_EQ(popIsOK("+OK 3 120\r\n"), 1);
    EXPECT_EQ(popIsOK("+ok"), 0);
    EXPECT_EQ(popIsOK("+O"), 0);
    EXPECT_EQ(popIsOK(""), 0);
    EXPECT_EQ(popIsOK("-ERR"), 0);
    EXPECT_EQ(popIsOK(" +OK"), 0);
}

/* Hostile answers after the count */

// kB of a field of /proc/self/status (VmRSS, VmHWM).
long statusKb(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Makes VmHWM, the peak, start again from what the process holds now.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

using Lines = std::function<bool(long, std::string *)>;

// A UIDL listing of count lines and its end ("n un"), or without end. The
// lines are appended, never made apart: the server's own allocations would
// show in the peak under AddressSanitizer, which keeps freed memory a while.
Lines listing(long count)
{
    return [count](long n, std::string *out) {
        if (count >= 0 && n > count + 1) return false;
        if (count >= 0 && n == count + 1) return out->append(".\r\n"), true;
        out->append(std::to_string(n)).append(" u").append(std::to_string(n)).append("\r\n");
        return true;
    };
}

// Header lines without end, and one header line without end.
bool headerLine(long n, std::string *out)
{
    out->append("X-Filler-").append(std::to_string(n)).append(": more\r\n");
    return true;
}

bool endlessLine(long n, std::string *out)
{
    n == 1 ? out->append("Subject: ") : out->append(1000, 'z');
    return true;
}

// One byte a second of text that never ends: the answer's lines come, but
// the answer does not.
Lines trickle(const std::string &text)
{
    return [text](long n, std::string *out) { return out->push_back(text[(size_t)(n - 1) % text.size()]), true; };
}

struct HostileCase {
    const char *name;
    const char *command;     // "UIDL" or "TOP"; its answer is "+OK" and the lines
    Lines lines;
    unsigned pauseUs;        // between two lines; 0: as fast as they are read
    unsigned timeoutMs;      // the line transport's time-out for the check
    int step;                // what popUidl or popTop gave
    int result;              // of the check: the count, or -1 for a failed one
    int cause;               // serverLastCause after it
    long kept;               // UIDL: ids kept
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

struct StepRun {
    const HostileCase *c;
    std::vector<std::string> ids;
    size_t first = 0;
    long result = 0;
};

// As the new-mail step does: the state's limit of ids, a notice's block.
int hostileStep(int stream, int, void *context)
{
    StepRun *run = (StepRun *)context;
    if (std::string(run->c->command) == "UIDL") {
        run->result = popUidl(stream, SEEN_IDS_MAX, &run->ids, &run->first);
    } else {
        std::vector<char> block(64 * 1024);
        run->result = popTop(stream, 3, block.data(), block.size());
    }
    return run->result == -1 ? -1 : run->result < 0 ? 0 : 1;
}

class Pop3Hostile : public testing::TestWithParam<HostileCase> {};

// Whatever the server sends after the count, the check ends within about one
// time-out and the process holds a few MB more at most (the listing of two
// million ids once held 253 MB). An answer that runs out of time fails the
// check as a silent server does; one too long to read ends the session, and
// the count stands.
TEST_P(Pop3Hostile, EndsWithinItsBounds)
{
    const HostileCase &c = GetParam();
    lineSetTimeout(c.timeoutMs);
    ScriptedServer server;
    server.lines = c.lines;
    server.linesPauseUs = c.pauseUs;
    serverStart(&server, {GREETING, OK, OK, "+OK 3 120\r\n", OK, LINES, OK});
    long before = statusKb("VmRSS");
    ASSERT_TRUE(resetPeak());
    StepRun run{&c};
    auto start = std::chrono::steady_clock::now();
    int result = popCheckThen(serverHost(&server).c_str(), "alice", "secret", 0, hostileStep, &run);
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count();
    long growth = statusKb("VmHWM") - before;
    printf("%s: %lld ms, %ld lines sent, peak %ld kB above the start\n", c.name, ms, server.linesSent.load(),
           growth);
    fflush(stdout);
    EXPECT_EQ(run.result, c.step);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(serverLastCause(), c.cause) << serverCauseText(serverLastCause());
    EXPECT_EQ((long)run.ids.size(), c.kept);
    EXPECT_LT(growth, 20 * 1024);
    EXPECT_LT(ms, c.timeoutMs + 20000);   // a hang shows; a loaded machine does not
    std::string command = std::string(c.command) + (c.command[0] == 'T' ? " 3 0\r\n" : "\r\n");
    EXPECT_EQ(serverFinish(&server), USER + PASS + STAT + command + (c.result >= 0 && c.step >= 0 ? QUIT : ""));
}

// The cases that end on the byte bound have a long time-out, so that they
// cannot end on it instead.
INSTANTIATE_TEST_SUITE_P(Answers, Pop3Hostile, testing::Values(
    HostileCase{"uidlTwoMillionIds", "UIDL", listing(2000000), 0, 30000, -2, 3, SERVER_CAUSE_NONE, 0},
    HostileCase{"uidlWithoutEnd", "UIDL", listing(-1), 0, 30000, -2, 3, SERVER_CAUSE_NONE, 0},
    HostileCase{"uidlWithoutEndSlowly", "UIDL", listing(-1), 2000, 1000, -1, -1, SERVER_CAUSE_TIMEOUT, 0},
    HostileCase{"uidlTrickle", "UIDL", trickle("1 a\r\n"), 1000000, 1500, -1, -1, SERVER_CAUSE_TIMEOUT, 0},
    HostileCase{"topWithoutEnd", "TOP", headerLine, 0, 30000, -2, 3, SERVER_CAUSE_NONE, 0},
    HostileCase{"topLineWithoutEnd", "TOP", endlessLine, 0, 30000, -2, 3, SERVER_CAUSE_NONE, 0},
    HostileCase{"topWithoutEndSlowly", "TOP", headerLine, 2000, 1000, -1, -1, SERVER_CAUSE_TIMEOUT, 0},
    HostileCase{"topTrickle", "TOP", trickle("X: y\r\n"), 1000000, 1500, -1, -1, SERVER_CAUSE_TIMEOUT, 0}),
    [](const testing::TestParamInfo<HostileCase> &p) { return std::string(p.param.name); });

// A listing longer than the state keeps, within the byte bound: read to its
// end, the newest ids kept with the number of the first of them, and the
// session goes on to QUIT.
TEST(Pop3Hostile, LongListingKeepsTheNewestIds)
{
    lineSetTimeout(30000);
    const long count = 100000;
    ScriptedServer server;
    server.lines = listing(count);
    serverStart(&server, {GREETING, OK, OK, "+OK 3 120\r\n", OK, LINES, OK});
    HostileCase c{"long", "UIDL", nullptr, 0, 30000, 1, 3, SERVER_CAUSE_NONE, SEEN_IDS_MAX};
    StepRun run{&c};
    EXPECT_EQ(popCheckThen(serverHost(&server).c_str(), "alice", "secret", 0, hostileStep, &run), 3);
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.ids.size(), (size_t)SEEN_IDS_MAX);
    EXPECT_EQ(run.first, (size_t)(count - SEEN_IDS_MAX));
    EXPECT_EQ(run.ids.front(), "u" + std::to_string(count - SEEN_IDS_MAX + 1));
    EXPECT_EQ(run.ids.back(), "u" + std::to_string(count));
    EXPECT_EQ(serverFinish(&server), USER + PASS + STAT + "UIDL\r\n" + QUIT);
}

// The ids kept of a listing of five, by how many are asked for: the last
// ones, with the number of messages before them.
TEST(Pop3Uidl, KeepsTheLastIdsAskedFor)
{
    struct {
        size_t keep;
        std::vector<std::string> ids;
        size_t first;
    } cases[] = {{0, {}, 5}, {1, {"e"}, 4}, {2, {"d", "e"}, 3}, {3, {"c", "d", "e"}, 2},
                 {5, {"a", "b", "c", "d", "e"}, 0}, {9, {"a", "b", "c", "d", "e"}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keep);
        ScriptedServer server;
        serverStart(&server, {GREETING, "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n.\r\n", OK});
        int stream = popConn(serverHost(&server).c_str());
        ASSERT_GE(stream, 0);
        std::vector<std::string> ids = {"left over"};
        size_t first = 99;
        EXPECT_EQ(popUidl(stream, c.keep, &ids, &first), 1);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(popQuit(stream), 1);   // the listing was read to its end
        lineClose(stream);
        EXPECT_EQ(serverFinish(&server), "UIDL\r\n" + QUIT);
    }
}

/* Stopping */

// With the full time-out a silent server would hold the check for a minute;
// the abort ends it at once, and every later check fails at once too. The
// abort is final for the process, as a stop is final for the program: like
// every case here, this one runs in a process of its own.
TEST(Pop3Abort, EndsACheckThatHangsOnASilentServer)
{
    ScriptedServer server;
    serverStart(&server, {SILENT});
    std::thread stopper([&] {
        while (!server.accepted) usleep(1000);
        serverAbort();
    });
    EXPECT_EQ(popCheck(serverHost(&server).c_str(), "alice", "secret"), -1);
    stopper.join();
    EXPECT_EQ(serverFinish(&server), "");

    ScriptedServer next;
    serverStart(&next, {GREETING, OK, OK, "+OK 3 120\r\n", OK});
    EXPECT_EQ(popCheck(serverHost(&next).c_str(), "alice", "secret"), -1);
    EXPECT_EQ(serverFinish(&next), "");
}

}  // namespace
