// The command line's account pass: -h server, -u user name, -w seconds, each
// letter in either case. A user name, or a server other than the profile's,
// empties the password, so that the setup dialog asks for it: a stored
// password goes only to the server it was saved for, never to one a changed
// command line (an autostart entry, a wrapper) names, perhaps without TLS;
// neither does the password command's output. The placement pass, in
// window/placement.cpp, reads the same arguments for its own letters; each passes
// over the other's, and over anything else, in silence.
#include "settings/options.h"

#include "settings/account.h"

#include <cctype>
#include <cstdint>
#include <cstring>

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

// The value of -h or -u: the characters after the letter when there are any,
// else the next argument, whatever it looks like, which the scan then skips.
// Null when the option is the last argument and has nothing attached.
static const char *takeValue(int argc, char **argv, int *i)
{
    const char *attached = argv[*i] + 2;
    if (*attached) return attached;
    if (*i + 1 < argc) return argv[++*i];
    return nullptr;
}

// -w reads its number from the characters after the letter when they begin
// with a digit, else from the next argument when that one begins with a
// digit; otherwise it does nothing and the next argument is scanned as usual.
// Beginning with a digit, the number has no sign: at most the largest interval.
static void takeInterval(int argc, char **argv, int *i, LONG *interval)
{
    const char *attached = argv[*i] + 2;
    if (isDigit(*attached))
        *interval = optionNumber(attached);
    else if (*i + 1 < argc && isDigit(argv[*i + 1][0]))
        *interval = optionNumber(argv[++*i]);
}

// A server other than the profile's gets no secret made for the profile's:
// PASSCMD's output (a password or an OAuth 2.0 token) and AUTH are left
// out for this run, so the setup dialog asks for a password as it does when
// there is none. The keyring keeps its items by server and user, so the
// other server's own item, if there is one, is asked for.
static void keepSecretsHome(const AccountSettings *a)
{
    dropAccountCommands("-h");
    if (a->host[0] && a->user[0]) fetchKeyringPassword();
}

// The first argument, the program, is never examined. Later options win.
// The server is compared as a whole text after every option was read: the
// same server in another form is another server here.
void applyAccountOptions(int argc, char **argv)
{
    AccountSettings a;
    copyAccount(&a);
    char savedHost[ACCOUNT_TEXT_SIZE];
    memcpy(savedHost, a.host, sizeof savedHost);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') continue;
        const char *value;
        switch (arg[1]) {
        case 'h':
        case 'H':
            if ((value = takeValue(argc, argv, &i))) setAccountText(a.host, value);
            break;
        case 'u':
        case 'U':
            if ((value = takeValue(argc, argv, &i))) {
                setAccountText(a.user, value);
                setAccountText(a.password, "");
            }
            break;
        case 'w':
        case 'W':
            takeInterval(argc, argv, &i, &a.interval);
            break;
        default:   // another pass's letter, an unknown one, or a lone '-'
            break;
        }
    }
    bool elsewhere = strcmp(a.host, savedHost) != 0;
    if (elsewhere) setAccountText(a.password, "");
    storeAccount(&a);
    if (elsewhere) keepSecretsHome(&a);
    explicit_bzero(&a, sizeof a);
}
