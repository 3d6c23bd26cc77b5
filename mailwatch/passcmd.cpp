// Password command. The command runs under posix_spawn (safe in a program
// with threads) in a process group of its own, with a clean signal mask: the
// program blocks its quit signals in every thread, and a command must not
// inherit that. Its output is read while it runs, so it never blocks on a
// full pipe; only the first line is kept. The run ends when the shell
// (the group's leader) ends, watched through a pidfd; then the whole group is
// killed, so a child that still holds the pipe or sleeps in the background
// ends with it.
#include "mailwatch/passcmd.h"

#include "mailwatch/spawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


#define PASSCMD_TICK_MS 10        // ms between looks at the shell without a pidfd

static struct {
    std::atomic<unsigned> timeoutMs{10000};  // ms allowed to each run; set by tests
    std::mutex lock;                         // guards group and stopped against a stop
                                             // racing the start and the end of a run
    pid_t group = 0;                         // the group of the run under way, whose leader
                                             // is not reaped yet (so the id is still its), or 0
    bool stopped = false;                    // set once by passCmdStop
} cmd;

// How reading the output ended.
enum ReadEnd { READ_ENDED, READ_TIMEOUT, READ_TOO_LONG };

// What is read of one run's output: the first line is kept in the result's
// buffer, the rest is read and dropped.
struct Reader {
    PassCmdResult *result;        // where the first line goes
    size_t kept;                  // bytes in result->secret so far
    bool lineDone;                // the first line's end was seen (or the output's)
};

static long long nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void fail(PassCmdResult *result, int failure, int status)
{
    passCmdClear(result);
    result->failure = failure;
    result->status = status;
}

/* Starting and ending the group */

// Makes the group the one a stop kills; a stop that came while it started
// kills it at once. 1, or 0 when it was stopped.
static int enterGroup(pid_t pid)
{
    std::lock_guard<std::mutex> guard(cmd.lock);
    cmd.group = pid;
    if (!cmd.stopped) return 1;
    kill(-pid, SIGKILL);
    return 0;
}

// Kills what is left of the group (nothing, after a plain end, unless the
// command left a child behind) while the unreaped leader still holds its id,
// then reaps the leader: its wait status.
static int endGroup(pid_t pid)
{
    {
        std::lock_guard<std::mutex> guard(cmd.lock);
        kill(-pid, SIGKILL);
        cmd.group = 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Whether the shell has ended, without reaping it.
static bool shellEnded(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

/* Reading the output */

// Takes n new bytes at the end of the kept ones: the first line is done when
// a line end came. The bytes behind it (other lines of a password store's
// entry, say) are overwritten at once.
static void takeBytes(Reader *r, size_t n)
{
    char *start = r->result->secret + r->kept;
    char *end = static_cast<char *>(memchr(start, '\n', n));
    r->kept += n;
    if (!end) return;
    size_t line = end - r->result->secret;
    explicit_bzero(end, r->kept - line);
    r->kept = line;
    r->lineDone = true;
}

// Reads what the pipe holds now: 1 while it stays open, 0 at its end (or an
// error), -1 when the buffer filled without a line end.
static int readSome(int fd, Reader *r)
{
    char drop[4096];
    for (;;) {
        ssize_t n;
        if (r->lineDone)
            n = read(fd, drop, sizeof drop);
        else
            n = read(fd, r->result->secret + r->kept, PASSCMD_SIZE - r->kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN ? 1 : 0;
        if (n == 0) {
            r->lineDone = true;
            return 0;
        }
        if (!r->lineDone) {
            takeBytes(r, size_t(n));
            if (!r->lineDone && r->kept == PASSCMD_SIZE) return -1;
        }
        explicit_bzero(drop, sizeof drop);
    }
}

// Reads the output until the shell ends, the time passes or the first line
// turns out too long. The pipe may end before the shell, and the shell may
// end before the pipe (a child of it holds it), so both are watched.
static ReadEnd readUntilEnd(pid_t pid, int outFd, int pidFd, long long deadline, Reader *r)
{
    for (;;) {
        long long left = deadline - nowMs();
        if (left <= 0) return READ_TIMEOUT;
        struct pollfd p[2] = {{outFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
        int wait = pidFd < 0 ? int(left < PASSCMD_TICK_MS ? left : PASSCMD_TICK_MS) : int(left);
        int n = poll(p, 2, wait);
        if (n < 0 && errno != EINTR) return READ_TIMEOUT;
        if (outFd >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            int open = readSome(outFd, r);
            if (open < 0) return READ_TOO_LONG;
            if (open == 0) outFd = -1;   // poll passes over a negative descriptor
        }
        bool ended = pidFd >= 0 ? (p[1].revents & POLLIN) != 0 : shellEnded(pid);
        if (ended) {
            // What the shell wrote before it ended is in the pipe already.
            if (outFd >= 0 && readSome(outFd, r) < 0) return READ_TOO_LONG;
            return READ_ENDED;
        }
    }
}

/* The run */

// The cases, in order: the time passed; the first line was too long; a
// signal ended the shell (a stop's kill, or another); it exited with a
// status other than 0; its first line is empty; it holds a zero byte (the
// secret is a C string everywhere after this, so the byte would cut it
// short without a word); else the line is the secret.
static int judge(ReadEnd end, int status, bool stopped, PassCmdResult *result)
{
    if (end == READ_TIMEOUT) return fail(result, PASSCMD_TIMEOUT, 0), 0;
    if (end == READ_TOO_LONG) return fail(result, PASSCMD_TOO_LONG, 0), 0;
    if (WIFSIGNALED(status)) {
        if (stopped && WTERMSIG(status) == SIGKILL) return fail(result, PASSCMD_STOPPED, 0), 0;
        return fail(result, PASSCMD_SIGNAL, WTERMSIG(status)), 0;
    }
    if (WEXITSTATUS(status) != 0) return fail(result, PASSCMD_EXIT, WEXITSTATUS(status)), 0;
    if (result->size == 0) return fail(result, PASSCMD_EMPTY, 0), 0;
    if (memchr(result->secret, '\0', result->size)) return fail(result, PASSCMD_ZERO_BYTE, 0), 0;
    result->failure = PASSCMD_OK;
    result->status = 0;
    return 1;
}

int passCmdRun(const char *command, PassCmdResult *result)
{
    result->size = 0;
    result->secret[0] = '\0';
    {
        std::lock_guard<std::mutex> guard(cmd.lock);
        if (cmd.stopped) return fail(result, PASSCMD_STOPPED, 0), 0;
    }
    long long deadline = nowMs() + cmd.timeoutMs;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail(result, PASSCMD_START, errno), 0;
    pid_t pid = spawnShell(command, nullptr, pipeFds[1], SPAWN_OWN_GROUP);
    int spawnErr = errno;
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return fail(result, PASSCMD_START, spawnErr), 0;
    }
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    enterGroup(pid);   // a stop before this kills it here; the reading then sees its end
    // Called directly: the C library of Debian 12 declares its wrapper without C linkage.
    int pidFd = int(syscall(SYS_pidfd_open, pid, 0));   // -1 on an old kernel: the reader looks every tick

    Reader reader = {result, 0, false};
    ReadEnd end = readUntilEnd(pid, pipeFds[0], pidFd, deadline, &reader);
    int status = endGroup(pid);
    bool stopped;
    {
        std::lock_guard<std::mutex> guard(cmd.lock);
        stopped = cmd.stopped;
    }
    if (pidFd >= 0) close(pidFd);
    close(pipeFds[0]);

    // A line ended by CR LF loses its CR too.
    size_t size = reader.lineDone || end == READ_ENDED ? reader.kept : 0;
    if (size > 0 && result->secret[size - 1] == '\r') --size;
    explicit_bzero(result->secret + size, PASSCMD_SIZE - size);
    result->size = size;
    return judge(end, status, stopped, result);
}

void passCmdClear(PassCmdResult *result)
{
    explicit_bzero(result->secret, sizeof result->secret);
    result->size = 0;
}

void passCmdStatusText(const PassCmdResult *result, char *text, size_t size)
{
    switch (result->failure) {
    case PASSCMD_OK: snprintf(text, size, "%s", ""); break;
    case PASSCMD_START: snprintf(text, size, "(not started: %s)", strerror(result->status)); break;
    case PASSCMD_EXIT: snprintf(text, size, "(exit status %d)", result->status); break;
    case PASSCMD_SIGNAL: snprintf(text, size, "(ended by signal %d)", result->status); break;
    case PASSCMD_TIMEOUT: {
        unsigned ms = cmd.timeoutMs;
        if (ms % 1000 == 0)
            snprintf(text, size, "(timed out after %u s)", ms / 1000);
        else
            snprintf(text, size, "(timed out after %u ms)", ms);
        break;
    }
    case PASSCMD_EMPTY: snprintf(text, size, "(empty first line)"); break;
    case PASSCMD_TOO_LONG: snprintf(text, size, "(first line over %d KiB)", PASSCMD_SIZE / 1024); break;
    case PASSCMD_ZERO_BYTE: snprintf(text, size, "(zero byte in the first line)"); break;
    default: snprintf(text, size, "(stopped)"); break;
    }
}

/* Limits and stop */

void passCmdSetTimeout(unsigned ms) { cmd.timeoutMs = ms; }
unsigned passCmdTimeout() { return cmd.timeoutMs; }

// The kill ends the shell, whose pidfd wakes the run.
void passCmdStop()
{
    std::lock_guard<std::mutex> guard(cmd.lock);
    cmd.stopped = true;
    if (cmd.group > 0) kill(-cmd.group, SIGKILL);
}
