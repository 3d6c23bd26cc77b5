// The program's name and profile path, from the name it was started under.
// Both separators, "/" and "\", count everywhere.
#include "settings/identity.h"

#include "platform/dos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

char programPath[IDENTITY_SIZE];
char programName[IDENTITY_SIZE];
char profilePath[IDENTITY_SIZE];

static const char profileExtension[] = ".ini";
static const char configFolder[] = "pollnap";   // the program's folder in the user's configuration folder

static struct {
    bool inConfigHome;   // profilePath lies in the user's configuration folder, not beside the program
} identity;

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
// The search passes over places where the found path would not fit; false
// when the program was found only in such places.
static bool findProgramPath(const char *argv0)
{
    if (!hasSeparator(argv0)) {
        APIRET rc = DosSearchPath(SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "PATH", argv0,
                                  programPath, IDENTITY_SIZE);
        if (rc == NO_ERROR) return true;
        if (rc == ERROR_BUFFER_OVERFLOW) return false;
    }
    copyWhole(programPath, argv0);
    return true;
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

// A start-up name longer than 255 characters, or a search that found the
// program only under such paths, leaves all three strings empty: nothing is
// overflowed and no profile is used.
void initIdentity(const char *argv0)
{
    if (!argv0) argv0 = "";
    programPath[0] = programName[0] = profilePath[0] = '\0';
    identity.inConfigHome = false;
    if (!findProgramPath(argv0)) return;
    if (!programPath[0] && argv0[0]) return;
    makeProgramName();
    makeProfilePath();
}

/* Where the profile lives */

// A profile beside the program stays in use when it is there, whether or not
// it can be read, so that a stored profile keeps working and is never
// shadowed by another one; a new one is made there when the user may write
// into the program's folder ("." for a profile path without a folder).
static bool besideIsUsable()
{
    struct stat st;
    if (lstat(profilePath, &st) == 0) return true;
    char folder[IDENTITY_SIZE] = ".";
    size_t n = size_t(fileNamePart(profilePath) - profilePath);
    if (n) {
        memcpy(folder, profilePath, n);
        folder[n] = '\0';
    }
    return access(folder, W_OK | X_OK) == 0;
}

// $XDG_CONFIG_HOME/pollnap/<name>.ini, or $HOME/.config/pollnap/<name>.ini
// when XDG_CONFIG_HOME is unset, empty or relative (which the XDG rules say
// to ignore). False when neither names a folder or the path would not fit.
static bool configProfilePath(char path[IDENTITY_SIZE])
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    char base[IDENTITY_SIZE];
    int n;
    if (xdg && xdg[0] == '/')
        n = snprintf(base, sizeof base, "%s", xdg);
    else if (home && home[0] == '/')
        n = snprintf(base, sizeof base, "%s/.config", home);
    else
        return false;
    if (n < 0 || size_t(n) >= sizeof base) return false;
    n = snprintf(path, IDENTITY_SIZE, "%s/%s/%s%s", base, configFolder, programName, profileExtension);
    return n > 0 && size_t(n) < IDENTITY_SIZE;
}

// The cases: no profile path (the name did not fit): none is used; a profile
// beside the program, or a folder the user may write: it is used, as ever;
// otherwise, the user's configuration folder, when it can be named. Without
// HOME the path beside the program stays, and Save will say it cannot write.
void locateProfile()
{
    identity.inConfigHome = false;
    if (!profilePath[0] || besideIsUsable()) return;
    char path[IDENTITY_SIZE];
    if (!configProfilePath(path)) return;
    memcpy(profilePath, path, sizeof path);
    identity.inConfigHome = true;
}

// Every folder on the way is made if missing; folders that exist keep their
// modes. A component that exists but is no folder fails the last test.
int makeProfileFolder()
{
    if (!identity.inConfigHome) return 1;
    char folder[IDENTITY_SIZE];
    memcpy(folder, profilePath, sizeof folder);
    *const_cast<char *>(fileNamePart(folder)) = '\0';
    for (char *s = folder + 1; *s; s++) {
        if (*s != '/') continue;
        *s = '\0';
        if (mkdir(folder, 0700) == 0) chmod(folder, 0700);   // exactly 0700, whatever the umask
        *s = '/';
    }
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}
