// Writes a profile for a program file, as its Save button would:
//   make-profile [--keyring] PROGRAM HOST USER PASSWORD INTERVAL
// Without --keyring it needs no display and keeps the password in PASS,
// saying so, as Save does where no keyring answers; with it the platform is
// started first (a display is needed), so the desktop's keyring on the
// session bus takes the password where one answers.
// The profile is the one PROGRAM itself uses: beside it under its name with the
// extension ".ini", or in the user's configuration folder when PROGRAM lies in
// a folder the user cannot write. Prints "Profile PATH" first.
#include "settings/identity.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "settings/account.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    bool keyring = argc > 1 && strcmp(argv[1], "--keyring") == 0;
    if (keyring) {
        argv++;
        argc--;
    }
    if (argc != 6) {
        fprintf(stderr, "usage: make-profile [--keyring] PROGRAM HOST USER PASSWORD INTERVAL\n");
        return 2;
    }
    HAB hab = keyring ? WinInitialize(0) : 0;
    if (keyring && !hab) {
        fprintf(stderr, "make-profile: no display for the keyring\n");
        return 1;
    }
    initIdentity(argv[1]);
    locateProfile();
    diag("Profile %s\n", profilePath);
    AccountSettings account = {};
    setAccountText(account.host, argv[2]);
    setAccountText(account.user, argv[3]);
    setAccountText(account.password, argv[4]);
    account.interval = atoi(argv[5]);
    storeAccount(&account);
    return saveAccount(hab) == 1 ? 0 : 1;
}
