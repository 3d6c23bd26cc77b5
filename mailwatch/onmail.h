// The profile's ONMAIL: a line of shell run after a check that found new
// mail, told only how many messages are new, how many there are and on
// which server (POLLNAP_NEW, POLLNAP_COUNT, POLLNAP_HOST). It never learns
// the user, the password or anything a message's headers said.
#pragma once

// Starts "/bin/sh -c command" with standard input from /dev/null and no
// descriptor of the program's beyond standard output and error, and returns
// at once; a thread of its own reaps it. While one still runs, another is
// not started: a line says it was skipped. 1 when started, else 0.
int  onMailRun(const char *command, int fresh, int count, const char *host);
// 1 while a command started by onMailRun has not ended yet.
int  onMailRunning();
