// The main routine: start-up in order, the message loop, shutdown.
#pragma once

#include "platform/types.h"

int  appMain(int argc, char **argv);     // the process exit status, 0 or 1
// The account from defaults, profile and command line, then the setup dialog
// for as long as it is incomplete: 1 once complete, 0 when the user left the
// dialog without OK.
int  setUpAccount(HAB hab, int argc, char **argv);
