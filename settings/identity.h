// The program's identity: its folder from the running program file, its name
// from the name it was started under.
#pragma once

#define IDENTITY_SIZE 256

extern char programPath[IDENTITY_SIZE];  // full path of the program file
extern char programName[IDENTITY_SIZE];  // file name without its extension: titles, profile application
extern char profilePath[IDENTITY_SIZE];  // the INI profile: beside the program file, or the user's own

// The program file at path, taken as it stands: no folder is searched.
void initIdentity(const char *path);
// The running program: its folder from /proc/self/exe, its name the file name
// of argv0, so that a copy or a link under another name keeps a profile of its
// own. Without /proc the folder is unknown and the profile is the user's own.
void initRunningIdentity(const char *argv0);

// Where the profile lives: beside the program file only when the program's
// folder belongs to the user who runs it and no one else may write into it
// (no group or other write bit, not sticky), and the user is not root, who
// owns every system folder; otherwise $XDG_CONFIG_HOME/pollnap/<name>.ini
// (~/.config/pollnap/<name>.ini without XDG_CONFIG_HOME), or no profile at
// all when neither can be named. Runs after initIdentity and may change
// profilePath; it makes nothing.
void locateProfile();

// Makes the folders of a profile in the user's configuration folder that do
// not exist yet, each readable by its owner only (0700); nothing for a
// profile beside the program. 1 when the profile's folder is there.
int  makeProfileFolder();
