// Starting the programs the profile names (the password command, ONMAIL, the
// mail reader) beside this one. posix_spawn is safe in a program with
// threads. What is started gets standard input from /dev/null, no
// descriptor of the program's beyond standard output and error, every signal
// at its default and none blocked: the program ignores SIGPIPE and blocks
// its quit signals, and nothing it starts may inherit either.
#pragma once

#include <sys/types.h>

// Where the new process stands.
enum SpawnPlace {
    SPAWN_SAME_GROUP = 0,   // in the program's process group and session
    SPAWN_OWN_GROUP,        // a process group of its own, which can be killed whole
    SPAWN_OWN_SESSION,      // a session of its own: detached from the program and its terminal
};

// argv: the program (searched in PATH when it has no "/") and its arguments;
// envp: its environment (null: the program's own); outFd: its standard
// output (-1: the program's). The pid, or -1 with errno set.
pid_t spawnProgram(char *const argv[], char *const envp[], int outFd, SpawnPlace place);
// "/bin/sh -c command", as spawnProgram.
pid_t spawnShell(const char *command, char *const envp[], int outFd, SpawnPlace place);
// Reaps pid on a thread of its own that ends with it, so that nothing waits
// for it and no zombie stays behind. 0 when no thread could be made: the
// caller still owns the wait.
int   spawnReapLater(pid_t pid);
