// The command line, read once. The long options of the run are taken out
// first; the letters are then read in two scans over what is left, one for
// the account's (-h, -u, -w) and one for the placement's (-x, -y, -l, -r,
// -b, -t), each passing over the other's letters in silence, so that a
// value one of them takes ("-y -hfoo") is still an option to the other.
#include "app/options.h"

#include "settings/account.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

LONG optionNumber(const char *text)
{
    while (isspace((unsigned char)*text)) text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    long long value = 0;
    for (; isDigit(*text); text++) {
        value = value * 10 + (*text - '0');
        if (value > (long long)INT32_MAX + 1) value = (long long)INT32_MAX + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return LONG(value);
}

/* The run's own */

// --help, --version, --tray and --sign-in anywhere; --name and the argument behind it,
// the last one counting. What is left goes on to the letter scans.
static std::vector<char *> takeRunOptions(int argc, char **argv, ProgramOptions *o)
{
    std::vector<char *> rest;
    rest.push_back(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            o->help = true;
            rest.push_back(argv[i]);   // the letter scans pass over it as they did
        } else if (strcmp(argv[i], "--version") == 0) {
            o->version = true;
            rest.push_back(argv[i]);
        } else if (strcmp(argv[i], "--tray") == 0) {
            o->tray = true;
        } else if (strcmp(argv[i], "--sign-in") == 0) {
            o->signIn = true;
        } else if (strcmp(argv[i], "--name") == 0) {
            if (i + 1 >= argc) {
                o->nameMissing = true;
                continue;
            }
            o->name = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    return rest;
}

/* The account's letters */

// The value of -h or -u: the characters after the letter when there are any,
// else the next argument, whatever it looks like, which the scan then skips.
// Null when the option is the last argument and has nothing attached.
static const char *takeValue(const std::vector<char *> &args, size_t *i)
{
    const char *attached = args[*i] + 2;
    if (*attached) return attached;
    if (*i + 1 < args.size()) return args[++*i];
    return nullptr;
}

// -w reads its number from the characters after the letter when they begin
// with a digit, else from the next argument when that one begins with a
// digit; otherwise it does nothing and the next argument is scanned as usual.
// Beginning with a digit, the number has no sign: at most the largest interval.
static void takeInterval(const std::vector<char *> &args, size_t *i, AccountOptions *a)
{
    const char *attached = args[*i] + 2;
    if (isDigit(*attached)) {
        a->interval = optionNumber(attached);
        a->intervalGiven = true;
    } else if (*i + 1 < args.size() && isDigit(args[*i + 1][0])) {
        a->interval = optionNumber(args[++*i]);
        a->intervalGiven = true;
    }
}

// Later options win.
static void scanAccount(const std::vector<char *> &args, AccountOptions *a)
{
    for (size_t i = 1; i < args.size(); i++) {
        const char *arg = args[i];
        if (arg[0] != '-') continue;
        const char *value;
        switch (arg[1]) {
        case 'h':
        case 'H':
            if ((value = takeValue(args, &i))) {
                setAccountText(a->host, value);
                a->hostGiven = true;
            }
            break;
        case 'u':
        case 'U':
            if ((value = takeValue(args, &i))) {
                setAccountText(a->user, value);
                a->userGiven = true;
            }
            break;
        case 'w':
        case 'W':
            takeInterval(args, &i, a);
            break;
        default:   // the placement's letter, an unknown one, or a lone '-'
            break;
        }
    }
}

/* The placement's letters */

// Only the option's own third character is looked at: -tr names a corner,
// -top acts as -t.
static void scanPlacement(const std::vector<char *> &args, PlacementOptions *p)
{
    for (size_t i = 1; i < args.size(); i++) {
        const char *arg = args[i];
        if (arg[0] != '-') continue;
        char letter = (char)tolower((unsigned char)arg[1]);
        // The cases: -x and -y take a number, attached or the next argument
        // (consumed whatever it looks like, ignored when there is none); -l,
        // -r, -b and -t set an edge and maybe a second one; anything else
        // belongs to the account's scan or to no one.
        switch (letter) {
        case 'x':
        case 'y': {
            const char *value = arg + 2;
            if (*value == '\0') {
                if (i + 1 >= args.size()) break;
                value = args[++i];
            }
            p->steps.push_back({letter, '\0', optionNumber(value)});
            break;
        }
        case 'l':
        case 'r':
        case 'b':
        case 't':
            p->steps.push_back({letter, arg[2], 0});
            break;
        }
    }
}

void readOptions(int argc, char **argv, ProgramOptions *options)
{
    options->help = options->version = options->tray = options->nameMissing = false;
    options->name = nullptr;
    memset(&options->account, 0, sizeof options->account);
    options->placement.steps.clear();
    std::vector<char *> rest = takeRunOptions(argc, argv, options);
    scanAccount(rest, &options->account);
    scanPlacement(rest, &options->placement);
}
