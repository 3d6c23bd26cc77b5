// The account: the one POP3 mailbox the program watches.
#pragma once

#include "platform/types.h"

#define ACCOUNT_TEXT_SIZE 128

struct AccountSettings {
    char host[ACCOUNT_TEXT_SIZE];      // POP3 server: name, dotted address, optional ":port"
    char user[ACCOUNT_TEXT_SIZE];      // mailbox user name; also the password's scrambling key
    char password[ACCOUNT_TEXT_SIZE];  // password in plain text (scrambled only in the profile)
    LONG interval;                     // seconds between checks; 0 makes the account incomplete
};

int  initAccount(HAB hab, int argc, char **argv);   // 1 when the account is complete
// A consistent copy of the account, for the worker.
void copyAccount(AccountSettings *out);
