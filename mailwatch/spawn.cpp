// The one way the program starts another: see spawn.h.
#include "mailwatch/spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Starts child processes through posix_spawnp and collects their exit. spawnShell wraps a command
// for /bin/sh and passes it to spawnProgram, which builds the descriptor actions and attributes,
// spawns, and frees both whether or not that worked. The caller owns the returned pid and must
// either wait for it or hand it to spawnReapLater.
extern char **environ;

// The attributes: the place, every signal at its default and none blocked.
// 0, or an error number.
static int setAttributes(posix_spawnattr_t *attr, SpawnPlace place)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (place == SPAWN_OWN_GROUP) flags |= POSIX_SPAWN_SETPGROUP;
    if (place == SPAWN_OWN_SESSION) flags |= POSIX_SPAWN_SETSID;
    int err = posix_spawnattr_setflags(attr, flags);
    // Group 0 makes the child's pid its group id: child 500 leads group 500, which kill(-500, ...)
    // reaches.
    if (!err && place == SPAWN_OWN_GROUP) err = posix_spawnattr_setpgroup(attr, 0);
    if (!err) err = posix_spawnattr_setsigmask(attr, &none);
    // An ignored signal would stay ignored across exec.
    if (!err) err = posix_spawnattr_setsigdefault(attr, &all);
    return err;
}

// Standard input /dev/null, standard output outFd when given, and nothing
// above standard error. 0, or an error number.
static int setDescriptors(posix_spawn_file_actions_t *actions, int outFd)
{
    int err = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    if (!err && outFd >= 0) err = posix_spawn_file_actions_adddup2(actions, outFd, 1);
    // Actions run in the order added, so an outFd of 7 is copied to 1 before this closes it.
    if (!err) err = posix_spawn_file_actions_addclosefrom_np(actions, 3);
    return err;
}

pid_t spawnProgram(char *const argv[], char *const envp[], int outFd, SpawnPlace place)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int err = posix_spawn_file_actions_init(&actions);
    if (err) {
        errno = err;
        return -1;
    }
    err = posix_spawnattr_init(&attr);
    if (err) {
        posix_spawn_file_actions_destroy(&actions);
        errno = err;
        return -1;
    }
    pid_t pid = -1;
    err = setDescriptors(&actions, outFd);
    if (!err) err = setAttributes(&attr, place);
    if (!err) err = posix_spawnp(&pid, argv[0], &actions, &attr, argv, envp ? envp : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err) {
        // The spawn calls return their error instead of setting errno, so it is stored after the
        // clean-up.
        errno = err;
        return -1;
    }
    return pid;
}

// A pid means only that the shell started: a command it cannot find ends as exit status 127, not
// as -1.
pid_t spawnShell(const char *command, char *const envp[], int outFd, SpawnPlace place)
{
    char sh[] = "/bin/sh", dashC[] = "-c";
    char *argv[] = {sh, dashC, const_cast<char *>(command), nullptr};
    return spawnProgram(argv, envp, outFd, place);
}

static void reap(pid_t pid)
{
    int status;
    // An interrupted wait is resumed; another error, such as ECHILD, ends it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

int spawnReapLater(pid_t pid)
{
    try {
        std::thread(reap, pid).detach();
        return 1;
    } catch (...) {
        return 0;
    }
}
