// ONMAIL's command. It runs beside the program and is never waited for: a
// small thread blocks in waitpid for it alone, so no zombie stays behind and
// no other thread waits.
#include "mailwatch/onmail.h"

#include "platform/dos.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

static struct {
    std::atomic<bool> running{false};   // a command runs: set by the starter, cleared by its reaper
} onmail;

int onMailRunning()
{
    return onmail.running;
}

// The program's environment with the three values in place of any that
// came with it.
static std::vector<std::string> commandEnvironment(int fresh, int count, const char *host)
{
    std::vector<std::string> env;
    for (char **p = environ; p && *p; p++)
        if (strncmp(*p, "POLLNAP_", 8) != 0) env.emplace_back(*p);
    env.push_back("POLLNAP_NEW=" + std::to_string(fresh));
    env.push_back("POLLNAP_COUNT=" + std::to_string(count));
    env.push_back(std::string("POLLNAP_HOST=") + host);
    return env;
}

static void reap(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    onmail.running = false;
}

static pid_t spawnShell(const char *command, std::vector<std::string> &env)
{
    std::vector<char *> envp;
    for (std::string &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)command, nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int onMailRun(const char *command, int fresh, int count, const char *host)
{
    bool idle = false;
    if (!onmail.running.compare_exchange_strong(idle, true)) {
        diag("ONMAIL skipped: the last one still runs\n");
        return 0;
    }
    std::vector<std::string> env = commandEnvironment(fresh, count, host);
    pid_t pid = spawnShell(command, env);
    if (pid < 0) {
        onmail.running = false;
        diag("ONMAIL not started: %s\n", strerror(errno));
        return 0;
    }
    try {
        std::thread(reap, pid).detach();
    } catch (...) {
        // No thread for it: reaped here, as the worker cannot leave a zombie behind.
        reap(pid);
    }
    return 1;
}
