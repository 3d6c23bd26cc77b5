// The command line, read once at start-up into one record that start-up
// hands down: the account's options to settings/, the placement's to
// window/, the run's own (--tray, --name) and the questions (--help,
// --version) kept here.
#pragma once

#include "platform/types.h"
#include "settings/options.h"
#include "window/placement.h"

struct ProgramOptions {
    bool help;                   // --help anywhere
    bool version;                // --version anywhere (--help wins when both are given)
    bool tray;                   // --tray: the hamster in the panel's tray
    bool signIn;                 // --sign-in: sign in with TOKEN's issuer in the browser, and end
    const char *name;            // --name's value (the last one); null when not given
    bool nameMissing;            // --name was the last argument, without a value
    AccountOptions account;      // -h, -u, -w
    PlacementOptions placement;  // -x, -y, -l, -r, -b, -t in their order
};

// Reads argv (argc arguments, the program first, never looked at) into
// options. A letter option works in either case; its value follows the
// letter directly or comes as the next argument. Anything not known is
// passed over in silence.
void readOptions(int argc, char **argv, ProgramOptions *options);

// A decimal integer as a C library reads one: white space skipped, an
// optional sign, the digits behind it; the rest is ignored and no digits give
// 0. Values beyond a signed 32-bit integer stop at its limits.
LONG optionNumber(const char *text);
