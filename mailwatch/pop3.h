// The POP3 session: one short dialogue per check (greeting, USER, PASS, STAT,
// QUIT) that yields the number of messages in the maildrop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// popCheck: the message count (0 or more), or -1 (connection, TLS included),
// -2 (authentication), -3 (status); the cause of a failure is kept for
// serverLastCause (mailwatch/server.h). host is one of the POP3 forms that
// serverParseHost reads: pop3s://, pop3:// (STLS, which must succeed), or a
// bare server[:port] in clear text, where server:995 means pop3s://.
int popCheck(const char *host, const char *user, const char *password);
// As popCheck, logging in with mechanism (a SaslMechanism, mailwatch/sasl.h):
// SASL_NONE is USER and PASS with secret the password; the others send
// secret as an OAuth 2.0 access token, over TLS only (a clear-text host
// gives -2 before anything is sent), and a refused token is -2. Before the
// token it asks CAPA: a server whose SASL line leaves the mechanism out gives
// -2 with the token unsent (SERVER_CAUSE_NO_XOAUTH2 or _NO_OAUTHBEARER).
int popCheckWith(const char *host, const char *user, const char *secret, int mechanism);

// The steps of a check, for the tests that drive them one at a time.
int popConn(const char *host);                               // stream, or -1 .. -6
int popStat(int stream);                                     // count, or -1 .. -4
int popQuit(int stream);                                     // 1 or 0
int popIsOK(const char *line);                               // 1 for "+OK...", else 0

// As popCheckWith, running after on the open session once STAT gave the count
// and before QUIT. after gives 1 to go on; 0 when the stream can no longer
// be used (the count stands, and the session ends without QUIT); -1 when the
// stream failed or an answer did not come in time, with the cause recorded:
// the check then fails with -1 and that cause.
typedef int (*PopStep)(int stream, int count, void *context);
int popCheckThen(const char *host, const char *user, const char *secret, int mechanism, PopStep after,
                 void *context);

// The answers of many lines, UIDL's and TOP's, come whole within the line
// transport's time-out (lineSetTimeout, mailwatch/line.h) from their command,
// and within POP_ANSWER_MAX bytes; only what the caller keeps is held.
#define POP_ANSWER_MAX (8L * 1024 * 1024)   // bytes of one answer after its status line

// UIDL: the unique ids of the last keep messages (all of them when there are
// fewer), in the server's order: message *first + i + 1 at ids[i]. The ids
// of older messages are read and dropped. 1 with ids filled; 0 when the
// server has no UIDL (it answered -ERR); -1 when the stream failed or the
// time-out passed, with the cause recorded; -2 when the listing was
// malformed or longer than POP_ANSWER_MAX (the session cannot go on).
int popUidl(int stream, size_t keep, std::vector<std::string> *ids, size_t *first);
// TOP number 0: the message's header block, dot-stuffing undone and the
// final "." line left out, cut after size bytes (the rest is read and
// dropped). The bytes kept, 0 when the server refused; -1 when the stream
// failed or the time-out passed, with the cause recorded; -2 when the
// answer was longer than POP_ANSWER_MAX (the session cannot go on).
long popTop(int stream, int number, char *block, size_t size);
