// Line transport: whole command lines out, CR LF ended reply lines in, over
// one connected stream. The POP3 session sees only a stream handle; what
// carries the bytes (a plain TCP socket today) is this module's business, so
// an encrypted stream can later be slipped in here without touching the
// session.
#pragma once

struct sockaddr_in;

#define POP_LINE_SIZE 256         // every reply buffer: 253 bytes, CR, LF, NUL

/* Streams */
int   lineOpen();                                     // a new stream handle, or -1
int   lineConnect(int stream, const sockaddr_in *to); // 1 connected, else 0
void  lineClose(int stream);

/* Lines */
int   popSend(int stream, const char *text);   // 1 when every byte went out, else 0
char *popRecv(int stream, char *buffer);       // buffer holding one line, or null

/* Why a call failed */
enum LineFailure {
    LINE_OK = 0,            // no failure recorded
    LINE_TIMEOUT,           // the time-out passed first
    LINE_CLOSED,            // the peer ended the stream, or it broke
    LINE_REFUSED,           // nothing listens at the address
    LINE_UNREACHABLE,       // no route to the address, or no socket could be made
    LINE_ABORTED,           // lineAbort ended it
};
int   lineFailure();        // a LineFailure: why the last failed call on this thread failed

/* Limits and stop */
void     lineSetTimeout(unsigned ms);   // per connect, send and line received; 60 s at start
unsigned lineTimeout();
void     lineAbort();                   // fail the stream under way and every later one

/* Bytes, for sessions whose replies are more than one line */
long long lineNow();                                          // ms on the clock of every deadline
int   lineGetByte(int stream, char *byte, long long deadline);   // 1, or 0 as a failed popRecv
// Waits until the stream has a byte to read or the other descriptor is
// readable, at most ms (negative: no limit), in one wait: 1 the stream, 2 the
// other, 0 the time passed, -1 after an abort or an error.
int   lineWaitEither(int stream, int other, long long ms);
