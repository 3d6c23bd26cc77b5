// Running the program under another name than its file's: --name NAME gives
// it NAME's profile, section, instance, window title, notice and keyring
// item, so that one installed program watches several mailboxes.
#pragma once

#define RUN_NAME_MAX 64   // characters of a name at most

// 1 when name is 1 to RUN_NAME_MAX of A-Z, a-z, 0-9, ".", "_" and "-": a
// name that is a file name of its own, no path and nothing a shell or a
// profile section reads otherwise. "." and ".." are refused too.
int validRunName(const char *name);

// Makes name the program's name: programName, and profilePath as NAME.ini in
// the folder of the program file's own profile. Runs after initIdentity and
// before locateProfile, which then applies its usual place rules to the new
// name; name must be valid. 0 when there is no program path to build on.
int setRunName(const char *name);
// The name setRunName took, for the places that name the account to the
// user; "" when the program runs under its own name.
const char *runName();
