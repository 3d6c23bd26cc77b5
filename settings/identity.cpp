// The program's name and profile path: the folder from the running program
// file, the name from the name it was started under. Both separators, "/"
// and "\", count in names given to initIdentity.
#include "settings/identity.h"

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

// A path longer than 255 characters leaves all three strings empty: nothing
// is overflowed and no profile is used.
void initIdentity(const char *path)
{
    if (!path) path = "";
    programPath[0] = programName[0] = profilePath[0] = '\0';
    identity.inConfigHome = false;
    if (!copyWhole(programPath, path)) return;
    makeProgramName();
    makeProfilePath();
}

// The program's folder is the one the kernel ran it from, never one found
// by a search: a file of the same name in the current folder, or earlier
// on PATH, is no reason to read a profile beside it. A running file that
// was replaced since reads " (deleted)" behind its name; the folder stands.
void initRunningIdentity(const char *argv0)
{
    const char *name = fileNamePart(argv0 ? argv0 : "");
    char exe[IDENTITY_SIZE * 2];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || exe[0] != '/') {
        initIdentity(name);   // no folder: locateProfile takes the user's own place
        return;
    }
    exe[n] = '\0';
    if (!*name) name = fileNamePart(exe);   // no name given: the file's own
    size_t folder = size_t(fileNamePart(exe) - exe), length = strnlen(name, IDENTITY_SIZE);
    char path[IDENTITY_SIZE * 3];   // longer than initIdentity takes: it refuses, never cuts
    memcpy(path, exe, folder);
    memmove(path + folder, name, length);
    path[folder + length] = '\0';
    initIdentity(path);
}

/* Where the profile lives */

// The program's folder is fit for its profile when it is the user's alone:
// a folder another user may write into (a group-writable or shared one, /tmp)
// would let that user plant a profile or a link in the profile's place. Root
// owns every system folder, so root's profile is never beside the program.
// A path without a folder names the current folder, never the program's.
static bool besideIsUsable()
{
    size_t n = size_t(fileNamePart(profilePath) - profilePath);
    if (n == 0 || geteuid() == 0) return false;
    char folder[IDENTITY_SIZE];
    memcpy(folder, profilePath, n);
    folder[n] = '\0';
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) == 0;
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

// The cases: no profile path (the name did not fit): none is used; a folder
// of the user's alone: the profile beside the program; otherwise the user's
// configuration folder, or, when that cannot be named, no profile at all
// rather than one where others may write.
void locateProfile()
{
    identity.inConfigHome = false;
    if (!profilePath[0] || besideIsUsable()) return;
    char path[IDENTITY_SIZE];
    if (!configProfilePath(path)) {
        profilePath[0] = '\0';
        return;
    }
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
