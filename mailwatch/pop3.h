// The POP3 session: one short dialogue per check (greeting, USER, PASS, STAT,
// QUIT) that yields the number of messages in the maildrop.
#pragma once

#define POP_PORT 110              // the port used when the host names none

// popCheck: the message count (0 or more), or -1 (connection, TLS included),
// -2 (authentication), -3 (status). host is one of
//   pop3s://server[:port]   TLS from the start, port 995 unless named
//   pop3://server[:port]    clear text until STLS, which must succeed
//   server[:port]           clear text throughout; server:995 means pop3s://
// where server is a name (looked up for IPv6 and IPv4 addresses), a dotted
// IPv4 address, or an IPv6 address in brackets, and port is 1 to 65535.
int popCheck(const char *host, const char *user, const char *password);

// Why the last popCheck on the calling thread failed, in more detail than its
// result: for the worker's diagnostic line and the window's status text.
enum PopCause {
    POP_CAUSE_NONE = 0,           // the check succeeded
    POP_CAUSE_NOT_FOUND,          // the server's name could not be resolved
    POP_CAUSE_REFUSED,            // the connection was refused
    POP_CAUSE_TIMEOUT,            // the server did not answer in time
    POP_CAUSE_CLOSED,             // the connection broke, or the server hung up
    POP_CAUSE_LOGIN,              // the server refused the user or the password
    POP_CAUSE_NO_COUNT,           // the server gave no message count
    POP_CAUSE_TLS_UNTRUSTED,      // the certificate chain is not trusted
    POP_CAUSE_TLS_NAME,           // the certificate is for another name
    POP_CAUSE_TLS_EXPIRED,        // the certificate has expired or is not yet valid
    POP_CAUSE_TLS_NO_STLS,        // the server refused to start TLS
    POP_CAUSE_TLS_HANDSHAKE,      // the TLS handshake failed otherwise
    POP_CAUSE_UNREACHABLE,        // no route to the server, or no socket could be made
};
int popLastCause();                                          // a PopCause
const char *popCauseText(int cause);                         // plain words, never null

int popConn(const char *host);                               // stream, or -1 .. -6
int popAuth(int stream, const char *user, const char *password);  // 1 or 0
int popStat(int stream);                                     // count, or -1 .. -4
int popQuit(int stream);                                     // 1 or 0
int popIsOK(const char *line);                               // 1 for "+OK...", else 0

// For a session of another protocol over the same transport (IMAP):
// connects to name at port as popConn does (an IPv6 address comes without
// brackets and with bracketed set), and later puts TLS on the stream,
// verified as popConn verifies it. The stream, or -1 with popLastCause set;
// popSecure gives 1, or 0 with popLastCause set.
struct PopPeer {
    char name[256];               // what TLS verifies: the name, or the address connected to
    int isAddress;                // 1 when name is an address
};
int popDial(const char *name, int bracketed, int port, PopPeer *peer);
int popSecure(int stream, const PopPeer *peer);

// Ends the check under way at once (it fails) and every later one: for
// stopping the worker. Any thread.
void popAbort();
