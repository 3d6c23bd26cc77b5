// Stand-in until the hamster window is built: an empty undecorated window.
#include "window/biffwin.h"

#include "platform/win.h"

HWND hwndBiff;

int createBiffWindow()
{
    FRAMECDATA fcd = {10, FCF_ICON | FCF_TASKLIST, 0, ID_ICON};
    hwndBiff = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "pollnap", 0, 0, 0, 0, 0, NULLHANDLE,
                               HWND_TOP, 0, &fcd, nullptr);
    return hwndBiff != 0;
}

void destroyBiffWindow()
{
    if (hwndBiff) WinDestroyWindow(hwndBiff);
    hwndBiff = 0;
}
