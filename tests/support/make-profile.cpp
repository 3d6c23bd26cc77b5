// Writes a profile for a program file, as its Save button would:
//   make-profile PROGRAM HOST USER PASSWORD INTERVAL
// The profile is the one PROGRAM itself uses: beside it under its name with the
// extension ".ini", or in the user's configuration folder when PROGRAM lies in
// a folder the user cannot write. Prints "Profile PATH" first.
#include "settings/identity.h"
#include "platform/dos.h"
#include "settings/account.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: make-profile PROGRAM HOST USER PASSWORD INTERVAL\n");
        return 2;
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
    return saveAccount(0) == 1 ? 0 : 1;
}
