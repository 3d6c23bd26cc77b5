// Password command: a line of shell, run by /bin/sh -c before a login on the
// worker's side, whose first line of standard output is the password or an
// OAuth 2.0 access token. It runs bounded in time and in what is kept, with
// /dev/null as its standard input, our standard error as its own, and a
// process group of its own, which is killed when it ends, times out or is
// stopped, so nothing it started outlives it.
#pragma once

#include <cstddef>

#define PASSCMD_SIZE 16384        // bytes of output read for the first line, its end included

/* Why a run failed */
enum PassCmdFailure {
    PASSCMD_OK = 0,               // the secret is there
    PASSCMD_START,                // no process could be started (status: the errno)
    PASSCMD_EXIT,                 // it ended with a status other than 0 (status: that status)
    PASSCMD_SIGNAL,               // a signal ended it (status: the signal)
    PASSCMD_TIMEOUT,              // the time-out passed first; its group was killed
    PASSCMD_EMPTY,                // its first line was empty, or it wrote nothing
    PASSCMD_TOO_LONG,             // no line end within PASSCMD_SIZE bytes
    PASSCMD_ZERO_BYTE,            // its first line holds a zero byte, which would cut the secret
    PASSCMD_STOPPED,              // passCmdStop ended it, or came before it
};

struct PassCmdResult {
    int failure;                  // a PassCmdFailure
    int status;                   // its detail, as the failure says; else 0
    size_t size;                  // bytes of the secret, without the zero behind it
    char secret[PASSCMD_SIZE];    // the first line without CR LF or LF, zero-ended;
                                  // the caller clears it with passCmdClear after use
};

// Runs command and waits for its end: 1 with the secret, or 0 with the
// failure and its status (and an empty secret). Any thread but one at a time.
int  passCmdRun(const char *command, PassCmdResult *result);
// Overwrites the secret in a way the compiler keeps.
void passCmdClear(PassCmdResult *result);
// The failure for a person, after "the password command failed": "(exit
// status 3)", "(timed out after 10 s)" ...; "" for success.
void passCmdStatusText(const PassCmdResult *result, char *text, size_t size);

/* Limits and stop */
void     passCmdSetTimeout(unsigned ms);   // for each run, from its start; 10 s at start
unsigned passCmdTimeout();
// Ends the run under way at once (its group is killed; it fails as stopped)
// and fails every later one before it starts: for stopping the worker. Any
// thread.
void     passCmdStop();
