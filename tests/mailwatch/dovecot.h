// A private Dovecot for the tests, run by scripts/private-dovecot: its own
// configuration, passwd-file and maildir in a temporary directory, on a free
// loopback port.
#pragma once

#include <string>

struct PrivateDovecot {
    std::string dir;    // everything of this instance; removed by dovecotStop
    int port = 0;       // its POP3 port on 127.0.0.1
    int imapPort = 0;   // its IMAP port on 127.0.0.1 (clear text, for the session's steps)
};

bool dovecotStart(PrivateDovecot *server, const char *user, const char *password);
void dovecotDeliver(const PrivateDovecot *server, int count);
void dovecotStop(PrivateDovecot *server);
std::string dovecotHost(const PrivateDovecot *server);   // "127.0.0.1:port"
