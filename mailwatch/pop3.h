// The POP3 session: one short dialogue per check (greeting, USER, PASS, STAT,
// QUIT) that yields the number of messages in the maildrop.
#pragma once

#define POP_PORT 110              // the port used when the host names none

// popCheck: the message count (0 or more), or -1 (connection), -2
// (authentication), -3 (status). host is a name or a dotted address, with an
// optional ":port" (1 to 65535) behind it.
int popCheck(const char *host, const char *user, const char *password);

int popConn(const char *host);                               // stream, or -1 .. -5
int popAuth(int stream, const char *user, const char *password);  // 1 or 0
int popStat(int stream);                                     // count, or -1 .. -4
int popQuit(int stream);                                     // 1 or 0
int popIsOK(const char *line);                               // 1 for "+OK...", else 0

// Ends the check under way at once (it fails) and every later one: for
// stopping the worker. Any thread.
void popAbort();
