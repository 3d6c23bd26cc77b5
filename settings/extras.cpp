// PASSCMD and AUTH read through the table's rows, and whether the profile
// may name commands at all.
#include "settings/extras.h"

#include "platform/dos.h"
#include "platform/prf.h"
#include "settings/identity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static struct {
    char refusal[EXTRAS_REFUSAL_SIZE + 32];   // which commands were refused and why; "" when none
} trust;

void readExtras(HINI hini, PCSZ pszApp, AccountExtras *extras)
{
    ProfileSettings *s = new ProfileSettings;
    defaultSettings(s);
    readSettings(hini, pszApp, s, nullptr, SETTINGS_SAY);
    memset(extras, 0, sizeof *extras);
    memcpy(extras->passCmd, s->passCmd, sizeof extras->passCmd);
    extras->auth = s->auth;
    memcpy(extras->folders, s->folders, sizeof extras->folders);
    takeTokenSource(s, extras);
    explicit_bzero(s, sizeof *s);
    delete s;
}

void takeTokenSource(const ProfileSettings *s, AccountExtras *extras)
{
    memcpy(extras->token, s->token, sizeof extras->token);
    memcpy(extras->client, s->client, sizeof extras->client);
    memcpy(extras->clientSecret, s->clientSecret, sizeof extras->clientSecret);
    memcpy(extras->scope, s->scope, sizeof extras->scope);
}

int namesCommand(HINI hini, PCSZ app, PCSZ key)
{
    std::vector<char> value(65536);
    ULONG read = ULONG(value.size());
    return PrfQueryProfileData(hini, app, key, value.data(), &read) && read > 0 && value[0] != '\0';
}

/* Whose profile */

// The group is the user's own when it is the user's private group: the
// user's primary group, of the user's name, with no other member.
static bool privateGroup(gid_t gid, const struct passwd *pw)
{
    if (!pw || gid != pw->pw_gid) return false;
    const struct group *gr = getgrgid(gid);
    if (!gr || !gr->gr_name || strcmp(gr->gr_name, pw->pw_name) != 0) return false;
    for (char **member = gr->gr_mem; member && *member; member++)
        if (strcmp(*member, pw->pw_name) != 0) return false;
    return true;
}

// One file or folder: the user's, and written by nobody else. Outside the
// user's own folders (outer) root's are sound too, and a sticky folder
// (/tmp): no one else can replace what the user has in it.
static bool soundEntry(const std::string &path, bool outer, const struct passwd *pw, char *why, size_t size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        snprintf(why, size, "%s cannot be examined: %s", path.c_str(), strerrordesc_np(errno));
        return false;
    }
    bool sticky = outer && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if (st.st_uid != geteuid() && !(outer && st.st_uid == 0)) {
        snprintf(why, size, "%s is not the user's", path.c_str());
        return false;
    }
    if ((st.st_mode & S_IWOTH) && !sticky) {
        snprintf(why, size, "%s may be written by others", path.c_str());
        return false;
    }
    if ((st.st_mode & S_IWGRP) && !sticky && !privateGroup(st.st_gid, pw)) {
        snprintf(why, size, "%s may be written by its group", path.c_str());
        return false;
    }
    return true;
}

// The user's home or configuration folder, without a trailing "/".
static std::string folderName(const char *path)
{
    std::string folder = path && path[0] == '/' ? path : "";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

static bool within(const std::string &path, const std::string &folder)
{
    return !folder.empty() && path.rfind(folder + "/", 0) == 0;
}

// The profile, then each folder above it up to the user's home or
// configuration folder, that one included; a profile outside both is
// checked up to the root, where root's folders and sticky ones are sound.
int profileCommandsAllowed(const char *path, char *why, size_t size)
{
    char ignored[EXTRAS_REFUSAL_SIZE];
    if (!why) why = ignored, size = sizeof ignored;
    why[0] = '\0';
    const struct passwd *pw = getpwuid(geteuid());
    std::string home = folderName(getenv("HOME"));
    if (home.empty() && pw) home = folderName(pw->pw_dir);
    std::string config = folderName(getenv("XDG_CONFIG_HOME"));
    std::string entry = path;
    bool outer = !within(entry, home) && !within(entry, config);
    for (;;) {
        if (!soundEntry(entry, outer, pw, why, size)) return 0;
        if (!outer && (entry == home || entry == config)) return 1;
        size_t slash = entry.find_last_of('/');
        if (slash == std::string::npos || entry == "/") return 1;
        entry = slash == 0 ? "/" : entry.substr(0, slash);
    }
}

int refuseUntrustedCommands(const char *path, bool passCmd, bool onMail)
{
    trust.refusal[0] = '\0';
    char why[EXTRAS_REFUSAL_SIZE];
    if ((!passCmd && !onMail) || profileCommandsAllowed(path, why, sizeof why)) return 1;
    snprintf(trust.refusal, sizeof trust.refusal, "%s refused: %s",
             passCmd && onMail ? "PASSCMD and ONMAIL" : passCmd ? "PASSCMD" : "ONMAIL", why);
    diag("%s\n", trust.refusal);
    return 0;
}

const char *commandRefusal()
{
    return trust.refusal;
}
