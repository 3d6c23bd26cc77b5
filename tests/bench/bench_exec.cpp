// Times a program's start and end for scripts/bench-start and
// scripts/bench-exit. Asserts nothing; prints figures.
//
//   bench_exec start COMMAND...          exec to its first window mapped:
//                                        "WALL CPU LIBS": wall time in ms,
//                                        the CPU time all its threads have
//                                        run by then in ms (schedstat), and
//                                        the shared libraries it has mapped
//   bench_exec exit [-l LINE] COMMAND... SIGTERM to the end of the process,
//                                        once its window is mapped (and it
//                                        has written LINE on standard output)
//
// The window is seen mapped by watching the root window of $DISPLAY, so the
// figure includes everything up to the X server's MapNotify. Its standard
// output and error go to /dev/null (or are read for LINE).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

static double nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A loaded X server now and then drops a new connection: a few tries.
static xcb_connection_t *watchRoot()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    for (int tries = 1; xcb_connection_has_error(c) && tries < 20; tries++) {
        xcb_disconnect(c);
        usleep(20000);
        c = xcb_connect(nullptr, nullptr);
    }
    if (xcb_connection_has_error(c)) return nullptr;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask));
    return c;
}

// The next MapNotify on the root window; false when the connection broke or
// the child ended first.
static bool awaitMap(xcb_connection_t *c, pid_t child)
{
    for (;;) {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            free(e);
            if (mapped) return true;
        }
        if (xcb_connection_has_error(c) || waitpid(child, nullptr, WNOHANG) == child) return false;
        struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, 100);
    }
}

// The run time of every thread of the process so far, in ms: the first
// figure of each /proc/PID/task/TID/schedstat, in ns. With BENCH_THREADS set,
// each thread's name and time also go to standard error.
static double cpuMs(pid_t pid)
{
    bool each = getenv("BENCH_THREADS") != nullptr;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir) return -1;
    unsigned long long total = 0;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        FILE *f = fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        unsigned long long ns = 0;
        if (f && fscanf(f, "%llu", &ns) == 1) total += ns;
        if (f) fclose(f);
        char name[64] = "";
        FILE *comm = each ? fopen((tasks + "/" + e->d_name + "/comm").c_str(), "r") : nullptr;
        if (comm && fgets(name, sizeof name, comm)) name[strcspn(name, "\n")] = '\0';
        if (comm) fclose(comm);
        if (each) fprintf(stderr, "thread %s %s %.3f ms\n", e->d_name, name, ns / 1e6);
    }
    closedir(dir);
    return total / 1e6;
}

// How many shared libraries (files named *.so or *.so.N) the process maps.
static size_t librariesMapped(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (!f) return 0;
    std::set<std::string> files;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        const char *path = strchr(line, '/');
        if (!path) continue;
        std::string file(path);
        if (!file.empty() && file.back() == '\n') file.pop_back();
        if (file.find(".so") != std::string::npos) files.insert(file);
    }
    fclose(f);
    return files.size();
}

static pid_t launch(char **argv, int *out)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(out ? pipefd[1] : null, 1);
        dup2(null, 2);
        close(pipefd[0]);
        close(pipefd[1]);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(pipefd[1]);
    if (out) *out = pipefd[0];
    else close(pipefd[0]);
    return pid;
}

static bool awaitLine(int fd, const std::string &line)
{
    std::string text;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
            text += c;
            continue;
        }
        if (text == line) return true;
        text.clear();
    }
    return false;
}

static double endByTerm(pid_t pid)
{
    double start = nowMs();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return nowMs() - start;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: bench_exec start|exit [-l LINE] COMMAND...\n");
        return 2;
    }
    bool exitMode = strcmp(argv[1], "exit") == 0;
    int first = 2;
    const char *line = nullptr;
    if (exitMode && argc > 4 && strcmp(argv[2], "-l") == 0) {
        line = argv[3];
        first = 4;
    }
    xcb_connection_t *c = watchRoot();
    if (!c) {
        fprintf(stderr, "bench_exec: cannot open the display\n");
        return 1;
    }
    int out = -1;
    double start = nowMs();
    pid_t pid = launch(argv + first, line ? &out : nullptr);
    if (pid < 0 || !awaitMap(c, pid)) {
        fprintf(stderr, "bench_exec: %s ended before its window was mapped\n", argv[first]);
        return 1;
    }
    double mapped = nowMs() - start;
    if (!exitMode) {
        double cpu = cpuMs(pid);
        size_t libraries = librariesMapped(pid);
        printf("%.3f %.3f %zu\n", mapped, cpu, libraries);
        endByTerm(pid);
        return 0;
    }
    if (line && !awaitLine(out, line)) {
        fprintf(stderr, "bench_exec: %s ended without writing \"%s\"\n", argv[first], line);
        return 1;
    }
    // Settled: past its first paint and asleep in its loop (or in the check).
    usleep(300000);
    printf("%.3f\n", endByTerm(pid));
    return 0;
}
