// The password command: what its first line gives for a table of real
// commands under /bin/sh, its limits (time, size), what it runs with
// (standard input, process group), and that a stop from another thread or a
// time-out ends everything it started.
#include "mailwatch/passcmd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct CmdCase {
    const char *name;
    std::string command;
    int failure;                  // a PassCmdFailure
    int status;                   // its detail
    std::string secret;           // expected on success
};

void PrintTo(const CmdCase &c, std::ostream *os) { *os << c.name; }

std::string repeat(char c, size_t n) { return std::string(n, c); }

// printf of n times the letter a, as the shell writes it.
std::string letters(size_t n) { return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' a"; }

#define SIGNAL_STATE \
    "set -- $(grep -E '^Sig(Blk|Ign)' /proc/self/status); printf '%s %x' \"$2\" $((0x$4 & ~0x180000000))"

const CmdCase cmdCases[] = {
    {"Echo", "echo s3cret", PASSCMD_OK, 0, "s3cret"},
    {"NoLineEnd", "printf s3cret", PASSCMD_OK, 0, "s3cret"},
    {"CrLf", "printf 'tok\\r\\n'", PASSCMD_OK, 0, "tok"},
    {"OnlyLastCrGoes", "printf 'a\\rb\\r\\r\\n'", PASSCMD_OK, 0, "a\rb\r"},
    {"MultiLine", "printf 'first\\nsecond\\nthird\\n'", PASSCMD_OK, 0, "first"},
    {"SpacesKept", "echo '  pass word  '", PASSCMD_OK, 0, "  pass word  "},
    {"Utf8", "echo 'pässwörd'", PASSCMD_OK, 0, "pässwörd"},
    {"InPieces", "printf ab; sleep 0.1; printf 'cd\\nef'", PASSCMD_OK, 0, "abcd"},
    {"Empty", "echo", PASSCMD_EMPTY, 0, ""},
    {"EmptyCrLf", "printf '\\r\\nsecond\\n'", PASSCMD_EMPTY, 0, ""},
    {"NoOutput", "true", PASSCMD_EMPTY, 0, ""},
    // A zero byte would cut the secret short where it is used as text.
    {"ZeroByte", "printf 'ab\\000cd\\n'", PASSCMD_ZERO_BYTE, 0, ""},
    {"ZeroByteFirst", "printf '\\000tok\\n'", PASSCMD_ZERO_BYTE, 0, ""},
    {"ZeroByteAfterFirstLine", "printf 'tok\\nx\\000y\\n'", PASSCMD_OK, 0, "tok"},
    {"Exit3", "echo s3cret; exit 3", PASSCMD_EXIT, 3, ""},
    {"NotFound", "/nonexistent/helper", PASSCMD_EXIT, 127, ""},
    // A token may be long: the first line may fill the buffer, line end and all.
    {"LongestLine", letters(PASSCMD_SIZE - 1) + "; echo", PASSCMD_OK, 0, repeat('a', PASSCMD_SIZE - 1)},
    {"LineTooLong", letters(PASSCMD_SIZE) + "; echo", PASSCMD_TOO_LONG, 0, ""},
    {"Output20KiB", letters(20 * 1024), PASSCMD_TOO_LONG, 0, ""},
    // More output than a pipe holds behind the first line: it is read and
    // dropped, so the command ends normally.
    {"MuchAfterFirstLine", "echo tok; " + letters(1 << 20), PASSCMD_OK, 0, "tok"},
    // A child that keeps standard output open: the shell's end counts, and
    // the group's kill ends the child.
    {"ChildHoldsOutput", "echo tok; sleep 60 &", PASSCMD_OK, 0, "tok"},
    // Standard input is /dev/null: cat ends at once instead of waiting.
    {"StdinIsDevNull", "cat; readlink /proc/$$/fd/0", PASSCMD_OK, 0, "/dev/null"},
    // The quit signals the program blocks are not blocked in the command.
    {"SignalsUnblocked", "kill -TERM $$; echo survived", PASSCMD_SIGNAL, SIGTERM, ""},
    // No signal the program ignores (SIGPIPE) or blocks reaches the command
    // so: the mask of a program it runs, then what it ignores, less the C
    // library's own two (32, 33), which its posix_spawn leaves ignored.
    {"SignalsAtDefault", SIGNAL_STATE, PASSCMD_OK, 0, "0000000000000000 0"},
};

class PassCmdTable : public ::testing::TestWithParam<CmdCase> {};

TEST_P(PassCmdTable, FirstLineOrCause)
{
    const CmdCase &c = GetParam();
    // The program blocks its quit signals in every thread, and SIGPIPE on the
    // worker; so does the test, which ignores SIGPIPE as well.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto result = std::make_unique<PassCmdResult>();
    int ok = passCmdRun(c.command.c_str(), result.get());
    EXPECT_EQ(ok, c.failure == PASSCMD_OK ? 1 : 0);
    EXPECT_EQ(result->failure, c.failure);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(std::string(result->secret, result->size), c.secret);
    EXPECT_EQ(strlen(result->secret), result->size);
    // Nothing of the output is left behind the secret.
    for (size_t i = result->size; i < PASSCMD_SIZE; ++i)
        ASSERT_EQ(result->secret[i], '\0') << "byte " << i;
    passCmdClear(result.get());
    EXPECT_EQ(result->size, 0u);
    for (char byte : result->secret) ASSERT_EQ(byte, '\0');
}

INSTANTIATE_TEST_SUITE_P(Commands, PassCmdTable, ::testing::ValuesIn(cmdCases),
                         [](const auto &row) { return std::string(row.param.name); });

// The state of process pid from /proc ('Z' for a zombie), or 0 when it is gone.
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Whether pid has ended (it may wait as a zombie for init to reap it).
bool ended(pid_t pid)
{
    for (int i = 0; i < 200; ++i) {
        char state = processState(pid);
        if (state == 0 || state == 'Z') return true;
        usleep(10 * 1000);
    }
    return false;
}

// The command runs in a group of its own, led by the shell.
TEST(PassCmd, RunsInItsOwnProcessGroup)
{
    auto result = std::make_unique<PassCmdResult>();
    ASSERT_EQ(passCmdRun("set -- $(cat /proc/$$/stat); echo $1 $5", result.get()), 1);
    pid_t shell = 0, group = 0;
    ASSERT_EQ(sscanf(result->secret, "%d %d", &shell, &group), 2) << result->secret;
    EXPECT_EQ(group, shell);
    EXPECT_NE(group, getpgrp());
}

// A child left behind with the output open is killed once the shell ends;
// the first line is the child's pid.
TEST(PassCmd, ChildLeftBehindIsKilled)
{
    auto result = std::make_unique<PassCmdResult>();
    ASSERT_EQ(passCmdRun("sleep 60 & echo $!", result.get()), 1);
    pid_t child = atoi(result->secret);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ended(child));
}

// The time-out kills the group: the shell and its child, which holds the
// output open; it fails long before the sleep would end.
TEST(PassCmd, TimeOutKillsTheGroup)
{
    char dir[] = "/tmp/pollnap-passcmd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string pidFile = std::string(dir) + "/child";
    passCmdSetTimeout(300);
    auto result = std::make_unique<PassCmdResult>();
    auto start = std::chrono::steady_clock::now();
    std::string command = "printf partial; sleep 60 & echo $! > " + pidFile + "; wait";
    EXPECT_EQ(passCmdRun(command.c_str(), result.get()), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result->failure, PASSCMD_TIMEOUT);
    EXPECT_EQ(result->size, 0u);
    EXPECT_LT(took, std::chrono::seconds(30)) << "the sleep ran out instead";
    char text[80];
    passCmdStatusText(result.get(), text, sizeof text);
    EXPECT_STREQ(text, "(timed out after 300 ms)");

    std::ifstream in(pidFile);
    pid_t child = 0;
    in >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ended(child));
    std::filesystem::remove_all(dir);
}

// A stop from another thread ends the run under way, and every later run
// fails before it starts anything.
TEST(PassCmd, StopFromAnotherThread)
{
    char dir[] = "/tmp/pollnap-passcmd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string started = std::string(dir) + "/started";
    std::string later = std::string(dir) + "/later";
    auto result = std::make_unique<PassCmdResult>();
    int ok = -1;
    std::string command = "echo $$ > " + started + ".tmp; mv " + started + ".tmp " + started + "; sleep 60";
    std::thread worker([&] { ok = passCmdRun(command.c_str(), result.get()); });
    while (!std::filesystem::exists(started)) usleep(5 * 1000);
    pid_t shell = 0;
    std::ifstream(started) >> shell;
    passCmdStop();
    worker.join();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(result->failure, PASSCMD_STOPPED);
    ASSERT_GT(shell, 0);
    EXPECT_EQ(processState(shell), 0) << "the shell is reaped";

    std::string touch = "touch " + later + "; echo tok";
    EXPECT_EQ(passCmdRun(touch.c_str(), result.get()), 0);
    EXPECT_EQ(result->failure, PASSCMD_STOPPED);
    EXPECT_FALSE(std::filesystem::exists(later));
    std::filesystem::remove_all(dir);
}

// How each failure reads after "the password command failed".
struct TextCase {
    int failure;
    int status;
    const char *text;
};

TEST(PassCmd, StatusTexts)
{
    const TextCase cases[] = {
        {PASSCMD_OK, 0, ""},
        {PASSCMD_EXIT, 3, "(exit status 3)"},
        {PASSCMD_SIGNAL, 15, "(ended by signal 15)"},
        {PASSCMD_TIMEOUT, 0, "(timed out after 10 s)"},
        {PASSCMD_EMPTY, 0, "(empty first line)"},
        {PASSCMD_TOO_LONG, 0, "(first line over 16 KiB)"},
        {PASSCMD_STOPPED, 0, "(stopped)"},
        {PASSCMD_START, ENOENT, "(not started: No such file or directory)"},
    };
    auto result = std::make_unique<PassCmdResult>();
    for (const TextCase &c : cases) {
        result->failure = c.failure;
        result->status = c.status;
        char text[80];
        passCmdStatusText(result.get(), text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.failure;
    }
}

}  // namespace
