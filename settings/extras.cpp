// PASSCMD and AUTH, in the profile's own value form, read the way NOTIFY is:
// only by hand, never written by Save.
#include "settings/extras.h"

#include "platform/dos.h"
#include "platform/prf.h"

#include <cstring>
#include <strings.h>
#include <vector>

int authMethodOf(const char *value, ULONG size)
{
    if (size == 0) return AUTH_USUAL;
    if (size == 7 && strncasecmp(value, "XOAUTH2", 7) == 0) return AUTH_XOAUTH2;
    if (size == 11 && strncasecmp(value, "OAUTHBEARER", 11) == 0) return AUTH_OAUTHBEARER;
    return -1;
}

// A value as it may be printed on one line: printable ASCII kept, the rest
// shown as "?", at most size - 1 bytes.
static void printable(const char *value, ULONG length, char *text, size_t size)
{
    size_t n = 0;
    for (ULONG i = 0; i < length && n + 1 < size; ++i)
        text[n++] = value[i] >= 0x20 && value[i] < 0x7f ? value[i] : '?';
    text[n] = '\0';
}

#define EXTRAS_READ_SIZE 65536    // bytes read of a value, so that a long one can be told

static int readAuth(HINI hini, PCSZ app)
{
    std::vector<char> value(EXTRAS_READ_SIZE);
    ULONG size = EXTRAS_READ_SIZE;
    if (!PrfQueryProfileData(hini, app, "AUTH", value.data(), &size)) return AUTH_USUAL;
    size = ULONG(strnlen(value.data(), size));   // a text: zero bytes end it
    int method = authMethodOf(value.data(), size);
    if (method >= 0) return method;
    char shown[64];
    printable(value.data(), size, shown, sizeof shown);
    diag("AUTH %s is not known: the usual login is used\n", shown);
    return AUTH_USUAL;
}

// A command is a text: it ends at its first zero byte, if it has one. One
// too long for its buffer is named and left out rather than cut, which
// would run another command.
void readCommand(HINI hini, PCSZ app, PCSZ key, char *command, size_t size)
{
    command[0] = '\0';
    std::vector<char> value(EXTRAS_READ_SIZE);
    ULONG read = EXTRAS_READ_SIZE;
    if (!PrfQueryProfileData(hini, app, key, value.data(), &read)) return;
    size_t length = strnlen(value.data(), read);
    if (length >= size) {
        diag("%s is longer than %d bytes: not used\n", key, int(size) - 1);
        return;
    }
    memcpy(command, value.data(), length);
    command[length] = '\0';
}

void readExtras(HINI hini, PCSZ pszApp, AccountExtras *extras)
{
    memset(extras, 0, sizeof *extras);
    readCommand(hini, pszApp, "PASSCMD", extras->passCmd, sizeof extras->passCmd);
    extras->auth = readAuth(hini, pszApp);
}
