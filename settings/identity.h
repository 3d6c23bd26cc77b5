// The program's identity, worked out once from the name it was started under.
#pragma once

#define IDENTITY_SIZE 256

extern char programPath[IDENTITY_SIZE];  // full path of the program file
extern char programName[IDENTITY_SIZE];  // file name without its extension: titles, profile application
extern char profilePath[IDENTITY_SIZE];  // the INI profile: beside the program file, or the user's own

void initIdentity(const char *argv0);

// Where the profile lives: beside the program file when a profile is there
// already or the user may make one there; otherwise, for a program installed
// where the user cannot write, $XDG_CONFIG_HOME/pollnap/<name>.ini
// (~/.config/pollnap/<name>.ini without XDG_CONFIG_HOME). Runs after
// initIdentity and may change profilePath; it makes nothing.
void locateProfile();

// Makes the folders of a profile in the user's configuration folder that do
// not exist yet, each readable by its owner only (0700); nothing for a
// profile beside the program. 1 when the profile's folder is there.
int  makeProfileFolder();
