#include "settings/prefs.h"

#include "platform/dos.h"
#include "platform/prf.h"
#include "settings/extras.h"
#include "settings/identity.h"

#include <cstring>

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

void readOnMail(HAB hab, char *command)
{
    command[0] = '\0';
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) return;
    readCommand(hini, programName, "ONMAIL", command, ONMAIL_SIZE);
    PrfCloseProfile(hini);
    // Refused (said at the account's load) where anyone else could have written it.
    if (command[0] && !profileCommandsAllowed(profilePath, nullptr, 0)) command[0] = '\0';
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
