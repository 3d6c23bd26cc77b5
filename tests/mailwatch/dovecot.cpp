#include "tests/mailwatch/dovecot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static std::string script()
{
    return std::string(POLLNAP_SOURCE_DIR) + "/scripts/private-dovecot";
}

// The script prints the ports alone; Dovecot's own streams never reach this
// pipe, so reading it to its end does not hang. The server dies with this
// process: the script's watcher reads a pipe whose writing end only this
// process holds (close-on-exec), and stops the server when it closes. Only
// the script gets the reading end.
static bool startWith(PrivateDovecot *server, const std::string &how, const std::string &arguments, bool tls,
                      const char *leaveOut = nullptr)
{
    char tmpl[] = "/tmp/pollnap-dovecot-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    server->dir = tmpl;
    int owner[2];
    if (pipe2(owner, O_CLOEXEC) != 0) return false;
    server->ownerFd = owner[1];
    // Above the descriptors the script itself opens (it reads the server's
    // greeting on 3), and inherited by it alone.
    int high = fcntl(owner[0], F_DUPFD, 10);
    close(owner[0]);
    owner[0] = high;
    if (owner[0] < 0) return false;
    std::string command = "PRIVATE_DOVECOT_OWNER_FD=" + std::to_string(owner[0]) + " " +
                          (leaveOut ? "PRIVATE_DOVECOT_LEAVE_OUT='" + std::string(leaveOut) + "' " : "") + script() +
                          " " + how + " " + server->dir + " " + arguments;
    FILE *out = popen(command.c_str(), "r");
    close(owner[0]);
    if (!out) return false;
    int port = 0, tlsPort = 0;
    int found = fscanf(out, "%d %d", &port, &tlsPort);
    int status = pclose(out);
    bool started = status == 0 && found == (tls ? 2 : 1);
    server->port = started ? port : 0;
    server->tlsPort = started && tls ? tlsPort : 0;
    server->ca = tls ? server->dir + "/tls/ca.pem" : "";
    FILE *imap = fopen((server->dir + "/imap-port").c_str(), "r");
    if (imap) {
        if (fscanf(imap, "%d %d", &server->imapPort, &server->imapsPort) < 1) server->imapPort = 0;
        fclose(imap);
    }
    return server->port > 0 && server->imapPort > 0 && (!tls || server->imapsPort > 0);
}

bool dovecotStart(PrivateDovecot *server, const char *user, const char *password, bool tls, const char *leaveOut)
{
    return startWith(server, tls ? "start-tls" : "start", std::string(user) + " " + password, tls, leaveOut);
}

bool dovecotStartOAuth(PrivateDovecot *server, const char *user, const char *password, const char *good,
                       const char *expired)
{
    return startWith(server, "start-oauth",
                     std::string(user) + " " + password + " " + good + " " + expired, true);
}

bool dovecotStartOAuthUrl(PrivateDovecot *server, const char *user, const char *password, const char *url)
{
    return startWith(server, "start-oauth-url", std::string(user) + " " + password + " " + url, true);
}

void dovecotDeliver(const PrivateDovecot *server, int count)
{
    std::string command = script() + " deliver " + server->dir + " " + std::to_string(count);
    if (system(command.c_str()) != 0) fprintf(stderr, "delivery failed: %s\n", command.c_str());
}

// As root the maildir belongs to nobody, as the script makes it.
bool dovecotDeliverRaw(const PrivateDovecot *server, const std::string &message)
{
    return dovecotDeliverInto(server, "INBOX", message);
}

// Maildir++ keeps a folder "A/B" in ".A.B" beside the inbox's own folders.
bool dovecotDeliverInto(const PrivateDovecot *server, const std::string &folder, const std::string &message)
{
    static int serial = 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::string name = std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + ".P" +
                       std::to_string(getpid()) + "R" + std::to_string(++serial) + ".raw";
    std::string maildir = server->dir + "/Maildir";
    if (folder != "INBOX") {
        std::string inside = folder;
        for (char &c : inside)
            if (c == '/') c = '.';
        maildir += "/." + inside;
    }
    // Dovecot makes a new folder's own folders when it first needs them.
    for (const char *part : {"", "/tmp", "/new", "/cur"}) {
        std::string made = maildir + part;
        if (mkdir(made.c_str(), 0700) == 0 && geteuid() == 0 && chown(made.c_str(), 65534, 65534) != 0)
            return false;
    }
    std::string tmp = maildir + "/tmp/" + name;
    {
        std::ofstream out(tmp, std::ios::binary);
        out << message;
        if (!out.flush()) return false;
    }
    if (geteuid() == 0 && chown(tmp.c_str(), 65534, 65534) != 0) return false;
    return rename(tmp.c_str(), (maildir + "/new/" + name).c_str()) == 0;
}

void dovecotStop(PrivateDovecot *server)
{
    if (server->dir.empty()) return;
    std::string command = script() + " stop " + server->dir;
    if (system(command.c_str()) != 0) fprintf(stderr, "stop failed: %s\n", command.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(server->dir, ignored);
    server->dir.clear();
    if (server->ownerFd >= 0) close(server->ownerFd);
    server->ownerFd = -1;
}

std::string dovecotHost(const PrivateDovecot *server)
{
    return "127.0.0.1:" + std::to_string(server->port);
}
