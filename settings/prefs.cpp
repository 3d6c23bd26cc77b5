#include "settings/prefs.h"

#include "platform/dos.h"
#include "platform/prf.h"
#include "settings/identity.h"

#include <cstring>
#include <vector>

int readNotify(HAB hab)
{
    int notify = NOTIFY_FULL;
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) return notify;
    char value[16] = {};
    ULONG size = sizeof value;
    if (PrfQueryProfileData(hini, programName, "NOTIFY", value, &size) && size > 0) {
        if (value[0] == '\0' || strchr("0nN", value[0]))
            notify = NOTIFY_OFF;
        else if (value[0] == '1')
            notify = NOTIFY_COUNT;
    }
    PrfCloseProfile(hini);
    if (notify == NOTIFY_OFF) diag("notifications off\n");
    return notify;
}

#define ONMAIL_READ_SIZE 65536   // bytes read of the value, so that a long one can be told

void readOnMail(HAB hab, char *command)
{
    command[0] = '\0';
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) return;
    std::vector<char> value(ONMAIL_READ_SIZE);
    ULONG size = ONMAIL_READ_SIZE;
    if (PrfQueryProfileData(hini, programName, "ONMAIL", value.data(), &size)) {
        size_t length = strnlen(value.data(), size);   // a text: a zero byte ends it
        if (length >= ONMAIL_SIZE)
            diag("ONMAIL is longer than %d bytes: not used\n", ONMAIL_SIZE - 1);
        else
            memcpy(command, value.data(), length), command[length] = '\0';
    }
    PrfCloseProfile(hini);
}

int readTray(HAB hab)
{
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) return 0;
    char value[16] = {};
    ULONG size = sizeof value;
    int tray = PrfQueryProfileData(hini, programName, "TRAY", value, &size) && size > 0 && value[0] == '1';
    PrfCloseProfile(hini);
    return tray;
}
