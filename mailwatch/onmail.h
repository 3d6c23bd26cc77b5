// The profile's ONMAIL: a line of shell run after a check that found new
// mail, told only how many messages are new, how many there are and on
// which server (POLLNAP_NEW, POLLNAP_COUNT, POLLNAP_HOST). It never learns
// the user, the password or anything a message's headers said.
#pragma once

#define ONMAIL_GAP_MS 10000   // ms between the starts of two runs at least

// Starts "/bin/sh -c command" with standard input from /dev/null, no
// descriptor of the program's beyond standard output and error, every
// signal at its default and none blocked, and returns at once; a thread of
// its own reaps it. Within ONMAIL_GAP_MS of the last start, or while the
// last run goes on, the figures are held instead, after a line: later new
// mail joins them (the new counts add up, the count and server are the
// latest), and they run once when the time is up and the last run has
// ended. 1 when started now, else 0.
int  onMailRun(const char *command, int fresh, int count, const char *host);
// 1 while a command started by onMailRun has not ended yet.
int  onMailRunning();
// The new messages held for the next run; 0 when nothing is held.
int  onMailHeld();
