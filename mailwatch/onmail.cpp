// ONMAIL's command. It runs beside the program and is never waited for: a
// small thread blocks in waitpid for it alone, so no zombie stays behind and
// no other thread waits. A server may push new mail every second; the
// command runs once in ONMAIL_GAP_MS at most, and new mail in between is
// held, not lost: its figures join and run once when the time is up (or
// when the last run ends, if that comes later).
#include "mailwatch/onmail.h"

#include "mailwatch/spawn.h"
#include "platform/dos.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

typedef std::chrono::steady_clock Clock;

// Figures waiting for their run.
struct Held {
    bool any = false;             // something is held
    std::string command;          // the command of the latest event
    int fresh = 0;                // new messages of every event held, added up
    int count = 0;                // the latest count
    std::string host;             // the latest server
};

// Made once and never destroyed: a holding thread may still wait on it when
// the program ends.
struct OnMailState {
    std::atomic<bool> running{false};   // a command runs: set by the starter, cleared by its reaper
    std::mutex lock;                    // guards the rest
    std::condition_variable timeUp;     // wakes a holding thread when the held figures ran
    bool startedAny = false;            // a command has been started
    Clock::time_point started;          // when the last one was started
    bool holding = false;               // a thread waits for the gap's end
    Held held;
};

static OnMailState &onmail()
{
    static OnMailState *state = new OnMailState;
    return *state;
}

int onMailRunning()
{
    return onmail().running;
}

int onMailHeld()
{
    std::lock_guard<std::mutex> guard(onmail().lock);
    return onmail().held.any ? onmail().held.fresh : 0;
}

// The program's environment with the three values in place of any that
// came with it.
static std::vector<std::string> commandEnvironment(const Held &held)
{
    std::vector<std::string> env;
    for (char **p = environ; p && *p; p++)
        if (strncmp(*p, "POLLNAP_", 8) != 0) env.emplace_back(*p);
    env.push_back("POLLNAP_NEW=" + std::to_string(held.fresh));
    env.push_back("POLLNAP_COUNT=" + std::to_string(held.count));
    env.push_back("POLLNAP_HOST=" + held.host);
    return env;
}

// The program's own standing for the command: see mailwatch/spawn.h.
static pid_t startCommand(const char *command, std::vector<std::string> &env)
{
    std::vector<char *> envp;
    for (std::string &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return spawnShell(command, envp.data(), -1, SPAWN_SAME_GROUP);
}

static void reap(pid_t pid);

static long long msSinceStart(const OnMailState &s)
{
    if (!s.startedAny) return LLONG_MAX;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.started).count();
}

// Runs the held figures, with the lock held. 1 when the command started.
static int startHeld(OnMailState &s)
{
    Held held = s.held;
    s.held = Held();
    s.timeUp.notify_all();
    std::vector<std::string> env = commandEnvironment(held);
    pid_t pid = startCommand(held.command.c_str(), env);
    if (pid < 0) {
        diag("ONMAIL not started: %s\n", strerror(errno));
        return 0;
    }
    s.running = true;
    s.startedAny = true;
    s.started = Clock::now();
    try {
        std::thread(reap, pid).detach();
    } catch (...) {
        // No thread for it: reaped here, as the worker cannot leave a zombie behind.
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        s.running = false;
    }
    return 1;
}

// Waits out the gap for figures held, then runs them, unless the last run
// still goes on: its reaper runs them then.
static void holdThread()
{
    OnMailState &s = onmail();
    std::unique_lock<std::mutex> guard(s.lock);
    while (s.held.any && !s.running && msSinceStart(s) < ONMAIL_GAP_MS)
        s.timeUp.wait_until(guard, s.started + std::chrono::milliseconds(ONMAIL_GAP_MS));
    if (s.held.any && !s.running) startHeld(s);
    s.holding = false;
}

// With the lock held: held figures run now when they may, else a thread
// waits for their time. A running command leaves them to its reaper.
static int offerHeld(OnMailState &s)
{
    if (!s.held.any || s.running) return 0;
    if (msSinceStart(s) >= ONMAIL_GAP_MS) return startHeld(s);
    if (s.holding) return 0;
    try {
        std::thread(holdThread).detach();
        s.holding = true;
    } catch (...) {
        diag("ONMAIL held until the next new mail: no thread to wait\n");
    }
    return 0;
}

static void reap(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    OnMailState &s = onmail();
    std::lock_guard<std::mutex> guard(s.lock);
    s.running = false;
    offerHeld(s);
}

int onMailRun(const char *command, int fresh, int count, const char *host)
{
    OnMailState &s = onmail();
    std::lock_guard<std::mutex> guard(s.lock);
    s.held.any = true;
    s.held.command = command;
    s.held.fresh = fresh > INT_MAX - s.held.fresh ? INT_MAX : s.held.fresh + fresh;
    s.held.count = count;
    s.held.host = host;
    if (s.running)
        diag("ONMAIL held: the last one still runs\n");
    else if (msSinceStart(s) < ONMAIL_GAP_MS)
        diag("ONMAIL held: one ran less than %d s ago\n", ONMAIL_GAP_MS / 1000);
    return offerHeld(s);
}
