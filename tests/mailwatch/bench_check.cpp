// Measures a check for scripts/bench-check; prints figures, asserts nothing.
// It links the mail sessions alone, so that as a one-shot process it costs
// what a check costs, not the loading of the window system's libraries.
//
//   bench_check check HOST USER PASS COUNT   COUNT checks in this process; ms of each
//   bench_check once HOST USER PASS          one check, as a process of its own
//   bench_check imap HOST USER PASS COUNT    COUNT IMAP checks (imapCheck) in this process
#include "mailwatch/imapsession.h"
#include "mailwatch/pop3.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static double nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int checkMany(const char *host, const char *user, const char *password, int count, bool imap)
{
    for (int i = 0; i < count; i++) {
        double start = nowMs();
        int result = imap ? imapCheck(host, user, password) : popCheck(host, user, password);
        double took = nowMs() - start;
        if (result < 0) {
            fprintf(stderr, "check failed: %d\n", result);
            return 1;
        }
        printf("%.3f\n", took);
    }
    return 0;
}

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 6) return checkMany(argv[2], argv[3], argv[4], atoi(argv[5]), false);
    if (mode == "imap" && argc == 6) return checkMany(argv[2], argv[3], argv[4], atoi(argv[5]), true);
    if (mode == "once" && argc == 5) return popCheck(argv[2], argv[3], argv[4]) < 0;
    fprintf(stderr, "usage: bench_check check|imap HOST USER PASS COUNT | once HOST USER PASS\n");
    return 2;
}
