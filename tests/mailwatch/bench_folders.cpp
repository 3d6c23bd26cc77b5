// Measures several folders for scripts/bench-folders; prints figures,
// asserts nothing.
//
//   bench_folders count HOST USER PASS FOLDERS RUNS
//       one check with FOLDERS on a connection of its own (the login
//       included), then RUNS counts on the kept session as the worker makes
//       them after a push; ms of each, the first line the new connection's,
//       then "unseen N"
//   bench_folders push HOST USER PASS FOLDERS PORT FOLDER RUNS
//       RUNS times: a message appended to FOLDER through the clear-text
//       port PORT while the session waits in IDLE (with NOTIFY), then the
//       ms from the APPEND's answer to the server's notice and to the count
//       that holds the message, one line "notice counted" each
#include "mailwatch/imap.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/newmail.h"
#include "mailwatch/sasl.h"
#include "settings/prefs.h"
#include "tests/mailwatch/imap_client.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

static const char name[] = "bench-folders";

static double nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int countMany(const char *host, const char *user, const char *password, int runs)
{
    ImapSession kept;
    imapBegin(&kept, -1);
    int count = 0;
    for (int i = 0; i <= runs; i++) {
        NewMail found;
        double start = nowMs();
        count = newmailCheck(host, user, password, SASL_NONE, &kept, &found);
        double took = nowMs() - start;
        if (count < 0) {
            fprintf(stderr, "check failed: %d\n", count);
            return 1;
        }
        printf("%.3f\n", took);
    }
    printf("unseen %d\n", count);
    imapClose(&kept);
    return 0;
}

static int pushMany(const char *host, const char *user, const char *password, int port, const char *folder,
                    int runs)
{
    ImapSession kept;
    imapBegin(&kept, -1);
    NewMail found;
    int count = newmailCheck(host, user, password, SASL_NONE, &kept, &found);
    if (count < 0 || !imapKeptOpen(&kept)) return 1;
    std::string text = "From: a@example.invalid\r\nSubject: push\r\n\r\nx\r\n";
    std::string append = "APPEND \"" + std::string(folder) + "\" {" + std::to_string(text.size()) + "+}\r\n" + text;
    for (int i = 0; i < runs; i++) {
        std::atomic<double> appended{0};
        std::thread deliver([&] {
            struct timespec pause = {0, 200 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            imapRawSession(port, {"LOGIN " + std::string(user) + " " + password, append});
            appended = nowMs();
        });
        int end = imapIdle(&kept, -1, 30000);
        double notice = nowMs();
        deliver.join();
        if (end != IMAP_IDLE_NOTICE) {
            fprintf(stderr, "no notice: %d\n", end);
            return 1;
        }
        int again = newmailCheck(host, user, password, SASL_NONE, &kept, &found);
        double counted = nowMs();
        if (again != count + 1) {   // a notice before the message was counted: wait for the next
            fprintf(stderr, "counted %d, not %d\n", again, count + 1);
            return 1;
        }
        count = again;
        printf("%.3f %.3f\n", notice - appended, counted - appended);
    }
    imapClose(&kept);
    return 0;
}

int main(int argc, char **argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    newmailBegin(name, NOTIFY_FULL, "");
    if (what == "count" && argc == 7) {
        newmailSetFolders(argv[5]);
        return countMany(argv[2], argv[3], argv[4], atoi(argv[6]));
    }
    if (what == "push" && argc == 9) {
        newmailSetFolders(argv[5]);
        return pushMany(argv[2], argv[3], argv[4], atoi(argv[6]), argv[7], atoi(argv[8]));
    }
    fprintf(stderr, "usage: bench_folders count HOST USER PASS FOLDERS RUNS\n"
                    "       bench_folders push HOST USER PASS FOLDERS PORT FOLDER RUNS\n");
    return 2;
}
