// Stand-in until placement is built: the window at the lower-left corner.
#include "settings/options.h"

#include "platform/win.h"
#include "window/biffwin.h"

void placeWindow(int, char **)
{
    WinSetWindowPos(hwndBiff, HWND_TOP, 0, 0, 80, 64, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
}
