// Stand-in until the account is built: an account that is always complete.
#include "settings/account.h"

#include <cstring>

static AccountSettings account = {"", "", "", 30};

int initAccount(HAB, int, char **) { return 1; }
void copyAccount(AccountSettings *out) { std::memcpy(out, &account, sizeof account); }
