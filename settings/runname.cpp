#include "settings/runname.h"

#include "settings/identity.h"

#include <cstdio>
#include <cstring>

static struct {
    char name[RUN_NAME_MAX + 1];   // --name's value once taken; "" before
} run;

int validRunName(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    if (n < 1 || n > RUN_NAME_MAX) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    return strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == n;
}

int setRunName(const char *name)
{
    if (!validRunName(name) || !profilePath[0]) return 0;
    // The folder part of the profile initIdentity made, up to and with its
    // last separator of either kind.
    int folder = 0;
    for (int i = 0; profilePath[i]; i++)
        if (profilePath[i] == '/' || profilePath[i] == '\\') folder = i + 1;
    char path[IDENTITY_SIZE];
    int n = snprintf(path, sizeof path, "%.*s%s.ini", folder, profilePath, name);
    if (n < 0 || n >= IDENTITY_SIZE) return 0;
    memcpy(profilePath, path, sizeof path);
    snprintf(programName, IDENTITY_SIZE, "%s", name);
    snprintf(run.name, sizeof run.name, "%s", name);
    return 1;
}

const char *runName()
{
    return run.name;
}
