// The account's label, made afresh from the account each time: the setup
// dialog may have changed the user or the server since the last one.
#include "window/label.h"

#include "mailwatch/server.h"
#include "settings/account.h"
#include "settings/runname.h"

#include <cstdio>
#include <cstring>

// The server's name as the user knows it; the host's text where it is no
// host the checks would take, so the label still says what was typed.
static void serverName(const char *host, char *name, int size)
{
    ServerAddress address;
    if (serverParseHost(host, &address)) snprintf(name, size, "%s", address.name);
    else snprintf(name, size, "%s", host);
    explicit_bzero(&address, sizeof address);
}

// A control character of a damaged profile would start another line of the
// status text or of a title.
static void dropControls(char *text)
{
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        if (*p < 0x20 || *p == 0x7f) *p = '?';
}

void accountLabel(char *text, int size)
{
    if (runName()[0]) {
        snprintf(text, size, "%s", runName());
        return;
    }
    AccountSettings a;
    copyAccount(&a);
    char server[SERVER_NAME_SIZE] = "";
    if (a.host[0]) serverName(a.host, server, sizeof server);
    if (a.user[0] && server[0]) snprintf(text, size, "%s on %s", a.user, server);
    else snprintf(text, size, "%s", a.user[0] ? a.user : server);
    explicit_bzero(&a, sizeof a);
    dropControls(text);
}
