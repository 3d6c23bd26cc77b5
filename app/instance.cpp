// The profile's lock: a file of the user's own in $XDG_RUNTIME_DIR, else in a
// folder made for it, $XDG_CACHE_HOME/pollnap (~/.cache/pollnap), 0700; it
// holds the running pid, under an flock. The lock dies with its process, so
// a run that crashed or was killed never blocks the next; the file it leaves
// is taken over as it stands.
//
// The later run tells the first by a signal, which only the same user (or
// root) can send; the first's signal thread turns it into BIFF_SHOW.
#include "app/instance.h"

#include "settings/identity.h"
#include "platform/dos.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define PID_WAIT_TRIES 100   // looks for the holder's pid, 10 ms apart: it writes it
#define PID_WAIT_MS    10    // just after it takes the lock
#define PID_FIELD      20    // bytes of the pid, spaces behind, then a line end: always the same span

static struct {
    int fd = -1;             // the lock file, open for the whole run once the lock is ours
} instance;

// FNV-1a, 64 bits: the profile's path as a file name of fixed length.
static unsigned long long pathHash(const char *path)
{
    unsigned long long h = 14695981039346656037ull;
    for (; *path; path++) h = (h ^ (unsigned char)*path) * 1099511628211ull;
    return h;
}

// The profile's path with its folder resolved, so that two ways of naming
// the same profile (a relative path, a linked folder) share one lock.
static void canonicalProfile(char *out, size_t size)
{
    char folder[PATH_MAX];
    const char *slash = strrchr(profilePath, '/');
    snprintf(out, size, "%s", profilePath);
    if (!slash) {
        if (getcwd(folder, sizeof folder)) snprintf(out, size, "%s/%s", folder, profilePath);
        return;
    }
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%.*s", (int)(slash - profilePath), profilePath);
    if (realpath(dir[0] ? dir : "/", folder)) snprintf(out, size, "%s%s", folder, slash);
}

// A folder for the lock is fit only when it is the user's own and no one
// else may write into it: another user could otherwise take the lock first,
// or swap the file under it.
static bool isOwnFolder(const char *folder)
{
    struct stat st;
    return lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes each missing folder of path 0700, whatever the umask; folders that
// are there keep their modes.
static void makeFolders(char *path)
{
    for (char *s = path + 1; *s; s++) {
        if (*s != '/') continue;
        *s = '\0';
        if (mkdir(path, 0700) == 0) chmod(path, 0700);
        *s = '/';
    }
    if (mkdir(path, 0700) == 0) chmod(path, 0700);
}

// The lock's folder. The cases: $XDG_RUNTIME_DIR, when it is an absolute
// path to a folder of the user's own; else $XDG_CACHE_HOME/pollnap (with an
// absolute XDG_CACHE_HOME) or $HOME/.cache/pollnap, made 0700 when missing
// and used when it is the user's own; else none, and no lock.
static bool lockFolder(char *folder, size_t size)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isOwnFolder(runtime)) {
        int n = snprintf(folder, size, "%s", runtime);
        return n > 0 && size_t(n) < size;
    }
    const char *cache = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    int n;
    if (cache && cache[0] == '/')
        n = snprintf(folder, size, "%s/pollnap", cache);
    else if (home && home[0] == '/')
        n = snprintf(folder, size, "%s/.cache/pollnap", home);
    else
        return false;
    if (n <= 0 || size_t(n) >= size) return false;
    makeFolders(folder);
    return isOwnFolder(folder);
}

static bool lockPath(char *path, size_t size)
{
    char folder[PATH_MAX];
    if (!lockFolder(folder, sizeof folder)) return false;
    char profile[PATH_MAX + IDENTITY_SIZE];
    canonicalProfile(profile, sizeof profile);
    int n = snprintf(path, size, "%s/pollnap-%016llx.lock", folder, pathHash(profile));
    return n > 0 && size_t(n) < size;
}

// Our own plain file with one name only: a link, another user's file, or a
// file hard-linked elsewhere (whose other name could be anything) is not used.
static int openLockFile(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The pid in a field of fixed width, written over the one before: the file
// is never truncated, and whatever a longer old file held after the field
// stays behind the line end, where no reader looks.
static void writePid(int fd)
{
    char text[PID_FIELD + 2];
    int n = snprintf(text, sizeof text, "%-*ld\n", PID_FIELD, (long)getpid());
    if (n != PID_FIELD + 1 || pwrite(fd, text, n, 0) != n) diag("instance lock: pid not written\n");
}

// The holder's pid, once it has written it; 0 when it never does.
static pid_t holderPid(int fd)
{
    for (int i = 0; i < PID_WAIT_TRIES; i++) {
        char text[32] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        long pid = n > 0 ? strtol(text, nullptr, 10) : 0;
        if (pid > 0 && pid != (long)getpid()) return (pid_t)pid;
        DosSleep(PID_WAIT_MS);
    }
    return 0;
}

int instanceClaim()
{
    if (!profilePath[0]) return 1;
    char path[PATH_MAX + 64];
    if (!lockPath(path, sizeof path)) {
        diag("instance lock: no folder of the user's own for it; running without it\n");
        return 1;
    }
    int fd = openLockFile(path);
    if (fd < 0) {
        diag("instance lock %s: %s; running without it\n", path, strerror(errno));
        return 1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        writePid(fd);
        instance.fd = fd;
        return 1;
    }
    if (errno != EWOULDBLOCK) {
        diag("instance lock %s: %s; running without it\n", path, strerror(errno));
        close(fd);
        return 1;
    }
    pid_t pid = holderPid(fd);
    close(fd);
    if (pid > 0 && kill(pid, SIGNAL_COME_FORWARD) == 0)
        diag("%s runs already for %s (pid %ld): brought it forward\n", programName, profilePath, (long)pid);
    else
        diag("%s runs already for %s\n", programName, profilePath);
    return 0;
}
