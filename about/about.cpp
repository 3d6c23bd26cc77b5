// Stand-in until the about dialog is built.
#include "about/about.h"

int runAboutDialog(HWND) { return 1; }
