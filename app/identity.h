// The program's identity, worked out once from the name it was started under.
#pragma once

#define IDENTITY_SIZE 256

extern char programPath[IDENTITY_SIZE];  // full path of the program file
extern char programName[IDENTITY_SIZE];  // file name without its extension: titles, profile application
extern char profilePath[IDENTITY_SIZE];  // the INI profile beside the program file

void initIdentity(const char *argv0);
