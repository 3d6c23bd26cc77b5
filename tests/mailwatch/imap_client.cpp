#include "tests/mailwatch/imap_client.h"

#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "mailwatch/server.h"

#include <cstdio>
#include <cstring>
#include <sstream>

static int connectLoopback(int port)
{
    ServerAddress address;
    ServerPeer peer;
    if (!serverParseHost(("127.0.0.1:" + std::to_string(port)).c_str(), &address)) return -1;
    return serverConnect(&address, &peer);
}

int imapPlainOpen(int port, const char *user, const char *password, ImapSession *session)
{
    imapBegin(session, connectLoopback(port));
    if (session->stream < 0) return -100;
    if (!imapGreeting(session) || !imapCapability(session)) return -1;
    return imapCount(session, user, password, "INBOX");
}

int imapPlainSession(int port, const char *user, const char *password, const char *mailbox)
{
    ImapSession session;
    imapBegin(&session, connectLoopback(port));
    if (session.stream < 0) return -100;
    int result = -1;
    if (imapGreeting(&session) && imapCapability(&session)) {
        result = imapCount(&session, user, password, mailbox);
        if (result >= 0) imapLogout(&session);
    }
    imapClose(&session);
    return result;
}

std::string imapRawSession(int port, const std::vector<std::string> &commands)
{
    int stream = connectLoopback(port);
    if (stream < 0) return "";
    std::string all;
    char line[LINE_SIZE];
    if (lineRecv(stream, line)) all += line;
    for (size_t i = 0; i < commands.size(); i++) {
        // The trailing space is part of the comparison below, so "z1 " does not match an answer to
        // "z10".
        std::string tag = "z" + std::to_string(i + 1) + " ";
        if (!lineSend(stream, (tag + commands[i] + "\r\n").c_str())) break;
        while (lineRecv(stream, line)) {
            all += line;
            if (strncmp(line, tag.c_str(), tag.size()) == 0) break;
        }
    }
    lineClose(stream);
    return all;
}

std::map<int, std::set<std::string>> fetchedFlags(const std::string &transcript)
{
    std::map<int, std::set<std::string>> flags;
    std::istringstream lines(transcript);
    std::string line;
    while (std::getline(lines, line)) {
        int number = 0;
        int used = 0;
        // %n is not counted in sscanf's result, and used stays 0 unless the whole prefix matched:
        // "* 3 EXISTS" converts its number, yet is skipped.
        if (sscanf(line.c_str(), "* %d FETCH (FLAGS (%n", &number, &used) < 1 || used == 0) continue;
        std::istringstream words(line.substr(used, line.find(')', used) - used));
        // Indexing creates the entry, so a message without flags still appears, with an empty set.
        std::set<std::string> &set = flags[number];
        for (std::string word; words >> word;) set.insert(word);
    }
    return flags;
}
