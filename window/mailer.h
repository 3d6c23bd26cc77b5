// The user's mail reader, opened from a notice or the menu: the profile's
// MAILER, else the desktop's handler for mailto: links, found as the
// desktop finds it (the default application for x-scheme-handler/mailto in
// the mimeapps.list files, its .desktop file's Exec line). It runs detached,
// in a session of its own, and the program never waits for it.
#pragma once

#include <string>
#include <vector>

// MAILER ("" or null: none), kept for every later opening.
void mailerInit(const char *command);
// Starts the reader; 1 when started, else 0 after a line.
int  mailerOpen();
// The mailto: handler's command line, found the desktop's way, as arguments
// (field codes worked out; no URL is handed on, so the reader opens as
// itself rather than on a new letter), and the .desktop file's id into id
// (null: not wanted). 0 when there is none.
int  mailtoHandler(std::vector<std::string> *argv, std::string *id);
// The arguments of an Exec value: quoting and escapes as the desktop's
// files write them, the field codes worked out for file (the .desktop
// file's path), name and icon. 0 for a value that is malformed or empty.
int  execArguments(const std::string &exec, const std::string &file, const std::string &name,
                   const std::string &icon, std::vector<std::string> *argv);
