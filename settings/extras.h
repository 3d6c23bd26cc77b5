// What the profile may hold beside the account, written by hand: the
// password command (PASSCMD) and the login method (AUTH).
#pragma once

#include "platform/types.h"

#include <cstddef>

#define EXTRAS_COMMAND_SIZE 4096  // the password command's buffer: 4095 bytes and a zero

enum AuthMethod {
    AUTH_USUAL = 0,               // AUTH absent or not known: the logins of today
    AUTH_XOAUTH2,                 // SASL XOAUTH2 with an OAuth 2.0 access token
    AUTH_OAUTHBEARER,             // SASL OAUTHBEARER (RFC 7628)
};

struct AccountExtras {
    char passCmd[EXTRAS_COMMAND_SIZE];  // line of shell whose first output line is the
                                        // password or token; "" for none
    int auth;                           // an AuthMethod
};

// The two values of application pszApp in the open profile. An AUTH that is
// not known, or a PASSCMD too long to keep, is named on one line and left
// out; the rest of the record is as if it were absent.
void readExtras(HINI hini, PCSZ pszApp, AccountExtras *extras);
// A line of shell kept under key (PASSCMD, ONMAIL) into command, size bytes
// with its zero; "" when absent, and when too long to keep, after a line.
void readCommand(HINI hini, PCSZ app, PCSZ key, char *command, size_t size);
// AUTH's value (size bytes, any case) as an AuthMethod, or -1 when it names
// none; an empty value is AUTH_USUAL.
int  authMethodOf(const char *value, ULONG size);
