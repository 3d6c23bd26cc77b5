// Measures what telling new mail costs, for scripts/bench-check and
// scripts/bench-newmail; prints figures, asserts nothing.
//
//   bench_newmail check HOST USER PASS COUNT
//       COUNT checks as the worker makes them (new mail judged, the state
//       kept), each on a connection of its own; ms of each
//   bench_newmail notice HOST USER PASS UIDVALIDITY HIGHEST COUNT
//       COUNT times: the state set to UIDVALIDITY and HIGHEST (so that the
//       same messages are new each time), one check on a connection of its
//       own and the notice's words; ms of each, then the number of new
//       messages and the largest resident size in KiB
//   bench_newmail uid HOST USER PASS
//       UIDVALIDITY and the highest UID of the mailbox, as the state keeps them
#include "mailwatch/imapsession.h"
#include "mailwatch/newmail.h"
#include "mailwatch/sasl.h"
#include "settings/prefs.h"
#include "settings/seen.h"
#include "window/notice.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static const char name[] = "bench-newmail";

static double nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int check(const char *host, const char *user, const char *password, NewMail *found)
{
    ImapSession kept;
    imapBegin(&kept, -1);
    int count = newmailCheck(host, user, password, SASL_NONE, &kept, found);
    if (kept.stream >= 0) imapLogout(&kept);
    imapClose(&kept);
    return count;
}

static int checkMany(const char *host, const char *user, const char *password, int runs)
{
    newmailBegin(name, NOTIFY_FULL, "");
    for (int i = 0; i < runs; i++) {
        NewMail found;
        double start = nowMs();
        int count = check(host, user, password, &found);
        double took = nowMs() - start;
        if (count < 0) {
            fprintf(stderr, "check failed: %d\n", count);
            return 1;
        }
        printf("%.3f\n", took);
    }
    return 0;
}

static int noticeMany(const char *host, const char *user, const char *password, uint32_t validity, uint32_t highest,
                      int runs)
{
    std::string path;
    if (!seenPath(name, &path)) return 1;
    SeenState state;
    state.kind = SEEN_IMAP;
    state.uidValidity = validity;
    state.highestUid = highest;
    int fresh = 0;
    for (int i = 0; i < runs; i++) {
        if (!seenSave(path, state)) return 1;
        double start = nowMs();
        newmailBegin(name, NOTIFY_FULL, "");
        NewMail found;
        int count = check(host, user, password, &found);
        NoticeMessage messages[NEWMAIL_NAMED];
        for (int k = 0; k < found.named; k++) messages[k] = {found.headers[k].sender, found.headers[k].subject};
        NoticeText text;
        noticeText(NOTICE_MESSAGES, host, found.fresh, messages, found.named, true, &text);
        double took = nowMs() - start;
        if (count < 0) {
            fprintf(stderr, "check failed: %d\n", count);
            return 1;
        }
        fresh = found.fresh;
        printf("%.3f\n", took);
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("new %d\nmaxrss %ld\n", fresh, usage.ru_maxrss);
    return 0;
}

static int uids(const char *host, const char *user, const char *password)
{
    std::string path;
    if (!seenPath(name, &path)) return 1;
    remove(path.c_str());
    newmailBegin(name, NOTIFY_FULL, "");
    NewMail found;
    if (check(host, user, password, &found) < 0) return 1;
    SeenState state;
    if (seenLoad(path, &state) != SEEN_LOADED || state.kind != SEEN_IMAP) return 1;
    printf("%u %u\n", state.uidValidity, state.highestUid);
    return 0;
}

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 6) return checkMany(argv[2], argv[3], argv[4], atoi(argv[5]));
    if (mode == "notice" && argc == 8)
        return noticeMany(argv[2], argv[3], argv[4], (uint32_t)strtoul(argv[5], nullptr, 10),
                          (uint32_t)strtoul(argv[6], nullptr, 10), atoi(argv[7]));
    if (mode == "uid" && argc == 5) return uids(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: bench_newmail check HOST USER PASS COUNT | notice HOST USER PASS UIDVALIDITY HIGHEST "
                    "COUNT | uid HOST USER PASS\n");
    return 2;
}
