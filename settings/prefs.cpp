#include "settings/prefs.h"

#include "platform/dos.h"
#include "platform/prf.h"
#include "settings/extras.h"
#include "settings/identity.h"

#include <cstring>

// The profile's record, quietly: the account's load has named what is
// damaged already. Defaults when there is no profile to read.
static ProfileSettings *readQuietly(HAB hab)
{
    ProfileSettings *s = new ProfileSettings;
    defaultSettings(s);
    HINI hini = PrfOpenProfile(hab, profilePath);
    if (!hini) return s;
    readSettings(hini, programName, s, nullptr, SETTINGS_QUIET);
    PrfCloseProfile(hini);
    return s;
}

static void dropRecord(ProfileSettings *s)
{
    explicit_bzero(s, sizeof *s);
    delete s;
}

void announceNotify(int notify)
{
    if (notify == NOTIFY_OFF) diag("notifications off\n");
}

int readNotify(HAB hab)
{
    ProfileSettings *s = readQuietly(hab);
    int notify = s->notify;
    dropRecord(s);
    announceNotify(notify);
    return notify;
}

// Refused (said at the account's load) where anyone else could have written it.
void trustedOnMail(const ProfileSettings *s, char *command)
{
    memcpy(command, s->onMail, ONMAIL_SIZE);
    if (command[0] && !profileCommandsAllowed(profilePath, nullptr, 0)) command[0] = '\0';
}

void trustedMailer(const ProfileSettings *s, char *command)
{
    memcpy(command, s->mailer, SETTING_COMMAND_SIZE);
    char why[EXTRAS_REFUSAL_SIZE];
    if (command[0] && !profileCommandsAllowed(profilePath, why, sizeof why)) {
        diag("MAILER refused: %s\n", why);
        command[0] = '\0';
    }
}

void announceSound(int sound)
{
    if (!sound) diag("notice sound off\n");
}

void readOnMail(HAB hab, char *command)
{
    ProfileSettings *s = readQuietly(hab);
    trustedOnMail(s, command);
    dropRecord(s);
}

int readTray(HAB hab)
{
    ProfileSettings *s = readQuietly(hab);
    int tray = s->tray;
    dropRecord(s);
    return tray;
}
