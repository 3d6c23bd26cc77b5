// Measures an IMAP check for scripts/bench-imap; prints figures, asserts
// nothing. It links the sessions alone, so that as a one-shot process it
// costs what a check costs.
//
//   bench_imap once HOST USER PASS   one check, as a process of its own; prints the count
#include "mailwatch/imapsession.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "once" && argc == 5) {
        int count = imapCheck(argv[2], argv[3], argv[4]);
        printf("%d\n", count);
        return count < 0;
    }
    fprintf(stderr, "usage: bench_imap once HOST USER PASS\n");
    return 2;
}
