// The command line's account options over the account: -h server, -u user
// name, -w seconds, read once by app/options.cpp.
#include "settings/options.h"

#include "settings/account.h"

#include <cstring>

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

// The server is compared as a whole text after every option was read: the
// same server in another form is another server here.
void applyAccountOptions(const AccountOptions *options)
{
    AccountSettings a;
    copyAccount(&a);
    char savedHost[ACCOUNT_TEXT_SIZE];
    memcpy(savedHost, a.host, sizeof savedHost);
    if (options->hostGiven) setAccountText(a.host, options->host);
    if (options->userGiven) {
        setAccountText(a.user, options->user);
        setAccountText(a.password, "");
    }
    if (options->intervalGiven) a.interval = options->interval;
    bool elsewhere = strcmp(a.host, savedHost) != 0;
    if (elsewhere) setAccountText(a.password, "");
    storeAccount(&a);
    if (elsewhere) keepSecretsHome(&a);
    explicit_bzero(&a, sizeof a);
}
