// The program's name and profile path, from the name it was started under.
// Both separators, "/" and "\", count everywhere.
#include "app/identity.h"

#include "platform/dos.h"

#include <cstring>

char programPath[IDENTITY_SIZE];
char programName[IDENTITY_SIZE];
char profilePath[IDENTITY_SIZE];

static const char profileExtension[] = ".ini";

static bool isSeparator(char c) { return c == '/' || c == '\\'; }

static bool hasSeparator(const char *s)
{
    for (; *s; s++)
        if (isSeparator(*s)) return true;
    return false;
}

// The text after the last separator, or the whole path when it has none.
static const char *fileNamePart(const char *path)
{
    const char *name = path;
    for (const char *s = path; *s; s++)
        if (isSeparator(*s)) name = s + 1;
    return name;
}

// Copies src into a 256-byte buffer; false, leaving it empty, when it does not fit.
static bool copyWhole(char *dst, const char *src)
{
    size_t n = strlen(src);
    dst[0] = '\0';
    if (n >= IDENTITY_SIZE) return false;
    memcpy(dst, src, n + 1);
    return true;
}

// A name without a separator is looked for in the current directory and then
// along PATH; one with a separator is taken as it stands, even when relative.
static void findProgramPath(const char *argv0)
{
    if (!hasSeparator(argv0) &&
        DosSearchPath(SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "PATH", argv0,
                      programPath, IDENTITY_SIZE) == NO_ERROR)
        return;
    copyWhole(programPath, argv0);
}

static void makeProgramName()
{
    copyWhole(programName, fileNamePart(programPath));
    char *dot = strrchr(programName, '.');
    if (dot) *dot = '\0';
}

// The extension of the file-name part gives way to ".ini"; a "." in a
// directory name is no extension. A profile path that would not fit is
// refused (left empty) rather than cut, so that it can never name another file.
static void makeProfilePath()
{
    profilePath[0] = '\0';
    char path[IDENTITY_SIZE];
    memcpy(path, programPath, sizeof path);
    char *dot = strrchr(const_cast<char *>(fileNamePart(path)), '.');
    if (dot) *dot = '\0';
    if (strlen(path) + strlen(profileExtension) >= IDENTITY_SIZE) return;
    strcpy(profilePath, path);
    strcat(profilePath, profileExtension);
}

// A start-up name or found path longer than 255 characters leaves all three
// strings empty: nothing is overflowed and no profile is used.
void initIdentity(const char *argv0)
{
    if (!argv0) argv0 = "";
    programPath[0] = programName[0] = profilePath[0] = '\0';
    findProgramPath(argv0);
    if (!programPath[0] && argv0[0]) return;
    makeProgramName();
    makeProfilePath();
}
