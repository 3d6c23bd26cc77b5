// The command line's account options, as app/options.cpp reads them once,
// and their effect on the account.
#pragma once

#include "platform/types.h"
#include "settings/table.h"

struct AccountOptions {
    bool hostGiven;                       // -h given with a value
    char host[SETTING_TEXT_SIZE];         // its last value
    bool userGiven;                       // -u given with a value
    char user[SETTING_TEXT_SIZE];         // its last value
    bool intervalGiven;                   // -w given with a number
    LONG interval;                        // its last number, seconds
};

// The options over the account. A user name, or a server other than the
// profile's, empties the password, so that the setup dialog asks for it: a
// stored password goes only to the server it was saved for, never to one a
// changed command line (an autostart entry, a wrapper) names, perhaps
// without TLS; neither does the password command's output.
void applyAccountOptions(const AccountOptions *options);
