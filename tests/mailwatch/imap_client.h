// Helpers for the IMAP tests: the session's steps over a clear-text
// loopback stream, and a second client that speaks raw commands.
#pragma once

struct ImapSession;

#include <map>
#include <set>
#include <string>
#include <vector>

// Greeting, capabilities, login, EXAMINE, count and logout over clear text:
// what a check does once TLS is in place. The result as imapCheck gives it,
// or -100 when no connection was made.
int imapPlainSession(int port, const char *user, const char *password, const char *mailbox);

// The same up to the count, leaving the session open in session for IDLE.
int imapPlainOpen(int port, const char *user, const char *password, ImapSession *session);

// Sends each command with a tag of its own ("z1", "z2", ...) and reads up to
// its tagged answer; gives every line read, the greeting first.
std::string imapRawSession(int port, const std::vector<std::string> &commands);

// The flags of each message in the untagged FETCH answers of a transcript,
// by message number. Everything else the server says (its greeting, the
// timing it adds to completions) is left out: it changes from run to run.
std::map<int, std::set<std::string>> fetchedFlags(const std::string &transcript);
