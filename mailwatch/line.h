// Line transport: whole command lines out, CR LF ended reply lines in, over
// one connected stream. The sessions above see only a stream handle; what
// carries the bytes (a TCP socket, clear or under verified TLS) is this
// module's business.
#pragma once

struct sockaddr;

#define LINE_SIZE 256             // every reply buffer: 253 bytes, CR, LF, NUL

/* Streams */
// A stream for AF_INET or AF_INET6, or -1. A new stream starts with no
// failure recorded, so that lineFailure never tells of an earlier one.
int   lineOpen(int family);
int   lineConnect(int stream, const sockaddr *to, unsigned size);   // 1 connected, else 0
// Turns the connected stream into a TLS 1.2+ stream whose server proved to be
// name (a host name, sent as SNI) or address (an IP address in text form),
// with a certificate chain the system trusts. 1, or 0 with nothing of the
// stream usable any more. One TLS stream at a time.
int   lineStartTls(int stream, const char *name, int isAddress);
void  lineClose(int stream);
// A digest of the count parts (each sizes[i] bytes) under a key made once
// for the run, so that two sets of values can be told equal or not without
// keeping either: 1, or 0 when none could be made. Loads the TLS module.
#define LINE_DIGEST_SIZE 32
int   lineKeyedDigest(const void *const parts[], const unsigned long sizes[], int count,
                      unsigned char digest[LINE_DIGEST_SIZE]);
// The thread that made the connections ends: what TLS keeps for it is freed
// now, before the process may end without waiting for the thread's own
// clean-up. Nothing when TLS was never loaded.
void  lineThreadEnd();

/* Lines */
int   lineSend(int stream, const char *text);  // 1 when every byte went out, else 0
char *lineRecv(int stream, char *buffer);      // buffer holding one line, or null
// As lineRecv, by the caller's deadline (on lineNow's clock) instead of one
// of its own: the lines of one answer then share the command's deadline.
char *lineRecvBy(int stream, char *buffer, long long deadline);

/* Why a call failed */
enum LineFailure {
    LINE_OK = 0,            // no failure recorded
    LINE_TIMEOUT,           // the time-out passed first
    LINE_CLOSED,            // the peer ended the stream, or it broke
    LINE_REFUSED,           // nothing listens at the address
    LINE_UNREACHABLE,       // no route to the address, or no socket could be made
    LINE_ABORTED,           // lineAbort ended it
    LINE_TLS_UNTRUSTED,     // the certificate chain is not trusted
    LINE_TLS_NAME,          // the certificate is for another name or address
    LINE_TLS_EXPIRED,       // a certificate has expired or is not yet valid
    LINE_TLS_HANDSHAKE,     // the handshake failed otherwise, or clear text came first
};
int   lineFailure();        // a LineFailure: why the last failed call on this thread failed

/* Limits and stop */
void     lineSetTimeout(unsigned ms);   // the deadline of each connect, handshake, send and
                                        // line received, whatever the peer does; 60 s at start
unsigned lineTimeout();
void     lineAbort();                   // fail the stream under way and every later one

/* Bytes, for sessions whose replies are more than one line */
long long lineNow();                                          // ms on the clock of every deadline
int   lineGetByte(int stream, char *byte, long long deadline);   // 1, or 0 as a failed lineRecv
// Shows up to size bytes waiting on the stream without taking them, waiting
// for the first: the count shown, or 0 as a failed lineRecv. lineTake then
// takes the first count of them (1, or 0 as a failed lineRecv), so that a
// reader looks at a chunk at a time but never takes bytes past its answer.
int   linePeek(int stream, char *chunk, int size, long long deadline);
int   lineTake(int stream, char *chunk, int count);
// Waits until the stream has a byte to read or the other descriptor is
// readable, at most ms (negative: no limit), in one wait: 1 the stream, 2 the
// other, 0 the time passed, -1 after an abort or an error.
// When both are ready, the other: a busy stream never hides it.
int   lineWaitEither(int stream, int other, long long ms);
// Without waiting: 1 when a byte can be read now, 0 when none is there yet
// (a TLS record without data was all that came), -1 when the stream ended
// or broke, with the failure recorded.
int   linePending(int stream);
