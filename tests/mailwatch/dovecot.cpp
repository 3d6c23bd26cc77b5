#include "tests/mailwatch/dovecot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

static std::string script()
{
    return std::string(POLLNAP_SOURCE_DIR) + "/scripts/private-dovecot";
}

// The script prints the port alone; Dovecot's own streams never reach this
// pipe, so reading it to its end does not hang.
bool dovecotStart(PrivateDovecot *server, const char *user, const char *password)
{
    char tmpl[] = "/tmp/pollnap-dovecot-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    server->dir = tmpl;
    std::string command = script() + " start " + server->dir + " " + user + " " + password;
    FILE *out = popen(command.c_str(), "r");
    if (!out) return false;
    int port = 0;
    if (fscanf(out, "%d", &port) != 1) port = 0;
    int status = pclose(out);
    server->port = status == 0 ? port : 0;
    FILE *imap = fopen((server->dir + "/imap-port").c_str(), "r");
    if (imap) {
        if (fscanf(imap, "%d", &server->imapPort) != 1) server->imapPort = 0;
        fclose(imap);
    }
    return server->port > 0 && server->imapPort > 0;
}

void dovecotDeliver(const PrivateDovecot *server, int count)
{
    std::string command = script() + " deliver " + server->dir + " " + std::to_string(count);
    if (system(command.c_str()) != 0) fprintf(stderr, "delivery failed: %s\n", command.c_str());
}

void dovecotStop(PrivateDovecot *server)
{
    if (server->dir.empty()) return;
    std::string command = script() + " stop " + server->dir;
    if (system(command.c_str()) != 0) fprintf(stderr, "stop failed: %s\n", command.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(server->dir, ignored);
    server->dir.clear();
}

std::string dovecotHost(const PrivateDovecot *server)
{
    return "127.0.0.1:" + std::to_string(server->port);
}
