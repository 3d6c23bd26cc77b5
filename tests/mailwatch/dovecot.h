// A private Dovecot for the tests, run by scripts/private-dovecot: its own
// configuration, passwd-file and maildir in a temporary directory, on a free
// loopback port.
#pragma once

#include <string>

struct PrivateDovecot {
    std::string dir;    // everything of this instance; removed by dovecotStop
    int port = 0;       // its POP3 port on 127.0.0.1 (with STLS when started with TLS)
    int tlsPort = 0;    // its POP3S port, when started with TLS
    int imapPort = 0;   // its IMAP port on 127.0.0.1 (with STARTTLS when started with TLS)
    int imapsPort = 0;  // its IMAPS port, when started with TLS
    std::string ca;     // the file of the private CA that signed its certificate, with TLS
    int ownerFd = -1;   // the writing end of the pipe whose end stops the server (see
                        // scripts/private-dovecot): closed by dovecotStop, or by this
                        // process's end, however it ends
};

// With tls, the server also offers STLS and POP3S, with a certificate for
// localhost, 127.0.0.1 and ::1 signed by a CA of its own.
// leaveOut names capabilities its IMAP service does not announce after the
// login ("NOTIFY LIST-STATUS"); null: all of Dovecot's own.
bool dovecotStart(PrivateDovecot *server, const char *user, const char *password, bool tls = false,
                  const char *leaveOut = nullptr);
// As with tls, and OAuth 2.0 logins (XOAUTH2, OAUTHBEARER) beside the
// password: good is the user's active token, expired one that is no more.
bool dovecotStartOAuth(PrivateDovecot *server, const char *user, const char *password, const char *good,
                       const char *expired);
// As with tls, and OAuth 2.0 logins checked against the token-introspection
// endpoint at url (http://127.0.0.1:PORT/...).
bool dovecotStartOAuthUrl(PrivateDovecot *server, const char *user, const char *password, const char *url);
void dovecotDeliver(const PrivateDovecot *server, int count);
// Delivers one message of the given bytes (headers, an empty line, a body),
// as a delivery agent does: written under tmp/, then moved into new/.
bool dovecotDeliverRaw(const PrivateDovecot *server, const std::string &message);
// The same into folder, named as IMAP names it ("Lists/pollnap", modified
// UTF-7 beyond ASCII), which must exist. The server hears of it at its next
// look into the folder (a STATUS, an EXAMINE), not by NOTIFY, which only
// deliveries through the server itself (APPEND) set off.
bool dovecotDeliverInto(const PrivateDovecot *server, const std::string &folder, const std::string &message);
void dovecotStop(PrivateDovecot *server);
std::string dovecotHost(const PrivateDovecot *server);   // "127.0.0.1:port"
