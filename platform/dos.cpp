// Control-program services on POSIX threads: event semaphores, sleep, path
// search, thread start, diagnostic lines.
#include "platform/dos.h"
#include "platform/internal.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

using platform::HandleTable;

/* Event semaphores */

// Posted until reset. A waiter holds its own reference, so closing the
// handle while a thread waits never frees what that thread is using.
//
// Each event also has an eventfd that is readable exactly while the event is
// posted (or closed), so a thread can wait on the event and on a socket in
// one poll. It is closed with the last reference.
struct EventSem {
    std::mutex lock;
    std::condition_variable posted;
    ULONG postCount = 0;      // posts since the last reset; > 0 means posted
    bool closed = false;      // the handle was closed: waiters give up
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);   // readable while posted or closed; -1 if none
    ~EventSem() { if (fd >= 0) close(fd); }
};

// Makes the descriptor readable; the lock is held.
static void signalFd(const EventSem &sem)
{
    uint64_t one = 1;
    if (sem.fd >= 0 && write(sem.fd, &one, sizeof one) < 0) {
        // A counter near its end stays readable: nothing is lost.
    }
}

static HandleTable<EventSem> events;

APIRET DosCreateEventSem(PCSZ, HEV *phev, ULONG, BOOL fState)
{
    if (!phev) return ERROR_INVALID_PARAMETER;
    if (platform::fails("DosCreateEventSem")) return ERROR_NOT_ENOUGH_MEMORY;
    auto sem = std::make_shared<EventSem>();
    sem->postCount = fState ? 1 : 0;
    if (fState) signalFd(*sem);
    *phev = events.add(sem);
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev)
{
    auto sem = events.find(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    if (platform::testSeam.eventPosted) platform::testSeam.eventPosted();
    std::lock_guard<std::mutex> g(sem->lock);
    bool already = sem->postCount > 0;
    sem->postCount++;
    if (!already) signalFd(*sem);
    sem->posted.notify_all();
    return already ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, ULONG *pulPostCt)
{
    auto sem = events.find(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(sem->lock);
    ULONG count = sem->postCount;
    sem->postCount = 0;
    uint64_t drained;
    if (sem->fd >= 0 && read(sem->fd, &drained, sizeof drained) < 0) {
        // Not posted: nothing to drain.
    }
    if (pulPostCt) *pulPostCt = count;
    return count ? NO_ERROR : ERROR_ALREADY_RESET;
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout)
{
    auto sem = events.find(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> g(sem->lock);
    auto done = [&] { return sem->postCount > 0 || sem->closed; };
    if (ulTimeout == SEM_INDEFINITE_WAIT) {
        sem->posted.wait(g, done);
    } else if (!sem->posted.wait_for(g, std::chrono::milliseconds(ulTimeout), done)) {
        return ERROR_TIMEOUT;
    }
    return sem->closed ? ERROR_INVALID_HANDLE : NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev)
{
    auto sem = events.remove(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(sem->lock);
    sem->closed = true;
    signalFd(*sem);
    sem->posted.notify_all();
    return NO_ERROR;
}

int DosEventSemFd(HEV hev)
{
    auto sem = events.find(hev);
    return sem ? sem->fd : -1;
}

/* Time and files */

APIRET DosSleep(ULONG msec)
{
    struct timespec ts = {time_t(msec / 1000), long(msec % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return NO_ERROR;
}

static bool isFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Stores dir/name in pBuf when that file exists and fits: NO_ERROR; -1 when
// there is no such file, ERROR_BUFFER_OVERFLOW when its path does not fit.
static int tryDirectory(const std::string &dir, PCSZ name, char *pBuf, ULONG cbBuf)
{
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (!isFile(path)) return -1;
    if (path.size() + 1 > cbBuf) return ERROR_BUFFER_OVERFLOW;
    memcpy(pBuf, path.c_str(), path.size() + 1);
    return NO_ERROR;
}

// The current directory first (when asked), then each directory of the list,
// in order; the first file of exactly that name whose path fits is the hit.
// A file whose path does not fit is passed over and the search goes on;
// ERROR_BUFFER_OVERFLOW when only such files were found. The current
// directory is given as its full path.
APIRET DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, char *pBuf, ULONG cbBuf)
{
    if (!pszFilename || !*pszFilename || !pBuf || !cbBuf) return ERROR_FILE_NOT_FOUND;
    APIRET notFound = ERROR_FILE_NOT_FOUND;
    if (flag & SEARCH_CUR_DIRECTORY) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            int r = tryDirectory(cwd, pszFilename, pBuf, cbBuf);
            if (r == NO_ERROR) return NO_ERROR;
            if (r > 0) notFound = APIRET(r);
        }
    }
    const char *list = pszPathOrName;
    if (flag & SEARCH_ENVIRONMENT) list = pszPathOrName ? getenv(pszPathOrName) : nullptr;
    if (!list) return notFound;
    std::string dirs = list;
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        int r = tryDirectory(dirs.substr(pos, end - pos), pszFilename, pBuf, cbBuf);
        if (r == NO_ERROR) return NO_ERROR;
        if (r > 0) notFound = APIRET(r);
        pos = end + 1;
    }
    return notFound;
}

/* Threads */

struct ThreadStart {
    void (*fn)(void *);
    void *arg;
};

static void *threadMain(void *p)
{
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    start.fn(start.arg);
    return nullptr;
}

// The name resolver and TLS need far more than the small stacks some callers
// ask for, so no thread gets less than 256 KiB.
int beginThread(void (*fn)(void *), void *stack, unsigned stackSize, void *arg)
{
    static const size_t minStack = 256 * 1024;
    if (!fn || stack || platform::fails("beginThread")) return -1;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    size_t size = stackSize < minStack ? minStack : stackSize;
    pthread_attr_setstacksize(&attr, size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto *start = new ThreadStart{fn, arg};
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return -1;
    }
    static std::atomic<int> ids{1};
    return ids.fetch_add(1) & 0x7fffffff;
}

/* Diagnostics */

void diag(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // One write per line, so lines of two threads never mix.
    fputs(line, stdout);
    fflush(stdout);
}
