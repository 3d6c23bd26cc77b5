// The layer under the POP3 and the IMAP session: what a host names (the
// protocol, the server, the port, the protection and an IMAP mailbox), the
// connection to it, TLS on that connection, and why a check failed.
#pragma once

#define SERVER_NAME_SIZE 256      // a server name or address, NUL included
#define SERVER_PATH_SIZE 512      // the text after the server's '/', NUL included

/* Host */

enum ServerProtocol { SERVER_POP3, SERVER_IMAP };

// One rule for every form, within 127 bytes:
//   pop3s://server[:port]              POP3, TLS from the first byte, port 995
//   pop3://server[:port]               POP3, clear until STLS, which must succeed, port 110
//   server[:port]                      POP3 in clear text, port 110; server:995 means pop3s://
//   imaps://server[:port][/mailbox]    IMAP, TLS from the first byte, port 993
//   imap://server[:port][/mailbox]     IMAP, STARTTLS, which the server must offer, port 143
// where server is a name (looked up for IPv6 and IPv4 addresses), an IPv4
// address (a name that begins with a digit always is one), or an IPv6
// address in brackets; a name holds no ':', '%', '@', brackets, blanks or
// control characters; port is 1 to 65535 in at most five digits. Schemes
// match in any case. Only IMAP takes a mailbox, whose percent-escapes are
// decoded here.
struct ServerAddress {
    char name[SERVER_NAME_SIZE];   // the server's name or address, brackets taken off
    int bracketed;                 // 1 when name is an IPv6 address that came in brackets
    int port;                      // 1 to 65535
    int protocol;                  // a ServerProtocol
    int implicitTls;               // 1: TLS from the first byte
    int startTls;                  // 1: clear text until the protocol's upgrade, which must succeed
    char path[SERVER_PATH_SIZE];   // IMAP's mailbox, escapes decoded; empty when none was named
};
int serverProtocolOf(const char *host);   // the ServerProtocol that the host's scheme names
int serverParseHost(const char *host, ServerAddress *address);   // 1 when well formed, else 0

/* Connection */

// What TLS verifies the server against.
struct ServerPeer {
    char name[SERVER_NAME_SIZE];   // the name as written, or the address connected to
    int isAddress;                 // 1 when name is an address
};
// Finds the server's addresses and connects to the first that answers. The
// stream, or -1 (no address), -2 (no socket could be made), -3 (no address
// took the connection), with the cause recorded.
int serverConnect(const ServerAddress *address, ServerPeer *peer);
// Puts verified TLS on the stream: 1, or 0 with the cause recorded.
int serverStartTls(int stream, const ServerPeer *peer);

/* Why a check failed */

// Why the last check on the calling thread failed, in more detail than its
// result: for the worker's diagnostic line and the window's status text.
enum ServerCause {
    SERVER_CAUSE_NONE = 0,           // the check succeeded
    SERVER_CAUSE_NOT_FOUND,          // the server's name could not be resolved
    SERVER_CAUSE_REFUSED,            // the connection was refused
    SERVER_CAUSE_TIMEOUT,            // the server did not answer in time
    SERVER_CAUSE_CLOSED,             // the connection broke, or the server hung up
    SERVER_CAUSE_LOGIN,              // the server refused the user or the password
    SERVER_CAUSE_NO_COUNT,           // the server gave no message count
    SERVER_CAUSE_TLS_UNTRUSTED,      // the certificate chain is not trusted
    SERVER_CAUSE_TLS_NAME,           // the certificate is for another name
    SERVER_CAUSE_TLS_EXPIRED,        // the certificate has expired or is not yet valid
    SERVER_CAUSE_TLS_NO_STLS,        // the server refused to start TLS
    SERVER_CAUSE_TLS_HANDSHAKE,      // the TLS handshake failed otherwise
    SERVER_CAUSE_UNREACHABLE,        // no route to the server, or no socket could be made
    SERVER_CAUSE_PROTOCOL,           // the server said what the protocol does not allow there
    SERVER_CAUSE_PASSCMD,            // the password command failed: nothing was sent
    SERVER_CAUSE_TOKEN,              // the server refused the OAuth 2.0 access token
    SERVER_CAUSE_NEEDS_TLS,          // OAuth 2.0 asked for on a clear-text host: nothing was sent
    SERVER_CAUSE_NO_XOAUTH2,         // the server does not offer the account's XOAUTH2: no token was sent
    SERVER_CAUSE_NO_OAUTHBEARER,     // the same for OAUTHBEARER
    SERVER_CAUSE_PROFILE,            // a profile value is damaged: nothing was sent
    SERVER_CAUSE_GOA_SIGN_IN,        // no online account of the user, or it needs signing in again
    SERVER_CAUSE_GOA,                // GNOME Online Accounts gave no token or password
    SERVER_CAUSE_SIGN_IN,            // no refresh token, or the issuer refused it: sign in again
    SERVER_CAUSE_ISSUER,             // the issuer could not renew the token (unreachable, TLS, ...)
    SERVER_CAUSE_NO_CLIENT,          // TOKEN names an issuer, but no client id is known
};
int serverLastCause();                       // a ServerCause
const char *serverCauseText(int cause);      // plain words, never null

// For the sessions: record why a step fails and give the step's failure
// result; forget the cause when a check starts or succeeds; the cause that
// the line transport's last failure on this thread stands for.
int  serverFail(int cause, int result);
void serverClearCause();
int  serverLineCause();

// Ends the check under way at once (it fails) and every later one: for
// stopping the worker. Any thread.
void serverAbort();
