// Stand-in until the setup dialog is built: as if the user chose Cancel.
#include "settings/setup.h"

int runSetupDialog(HWND) { return 0; }
