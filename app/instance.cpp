// The profile's lock: a file in $XDG_RUNTIME_DIR (beside the profile where
// that is not set) that holds the running pid, under an flock. The lock dies
// with its process, so a run that crashed or was killed never blocks the
// next; the file it leaves is taken over as it stands.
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

static void lockPath(char *path, size_t size)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        char profile[PATH_MAX + IDENTITY_SIZE];
        canonicalProfile(profile, sizeof profile);
        snprintf(path, size, "%s/pollnap-%016llx.lock", runtime, pathHash(profile));
    } else {
        snprintf(path, size, "%s.lock", profilePath);
    }
}

// Our own plain file only: a link or another user's file is not used.
static int openLockFile(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

static void writePid(int fd)
{
    char text[32];
    int n = snprintf(text, sizeof text, "%ld\n", (long)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, n, 0) != n) diag("instance lock: pid not written\n");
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
    lockPath(path, sizeof path);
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
