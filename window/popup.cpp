// The popup menu of the hamster window, and the placement of dialogs near
// the pointer.
#include "window/popup.h"

#include "platform/dos.h"
#include "platform/win.h"
#include "window/placement.h"

static struct {
    HWND hwndPopup;   // the menu, loaded at the first request; 0 until then
} popup;

// Where the menu opens: held on the screen, worked with either mouse button
// or the keyboard, no item preselected.
#define POPUP_OPTIONS (PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD)

void showPopupMenu(HWND hwndOwner)
{
    // A failed load is tried again at the next request.
    if (!popup.hwndPopup) popup.hwndPopup = WinLoadMenu(hwndOwner, NULLHANDLE, IDM_POPUP);
    if (!popup.hwndPopup) {
        diag("failed to load popup menu\n");
        return;
    }
    POINTL ptl = {0, 0};
    WinQueryPointerPos(HWND_DESKTOP, &ptl);
    WinPopupMenu(HWND_DESKTOP, hwndOwner, popup.hwndPopup, ptl.x, ptl.y, IDM_HIDE, POPUP_OPTIONS);
}

void placeNearPointer(HWND hwnd)
{
    POINTL ptl = {0, 0};
    SWP desktop = {};
    SWP window = {};
    WinQueryPointerPos(HWND_DESKTOP, &ptl);
    WinQueryWindowPos(HWND_DESKTOP, &desktop);
    WinQueryWindowPos(hwnd, &window);
    // The pointer lies a tenth of the width in from the left edge and a
    // fifth of the height down from the top edge.
    LONG x = ptl.x - window.cx / 10;
    LONG y = ptl.y - (window.cy * 4) / 5;
    x = keepOnDesktop(x, window.cx, desktop.cx);
    y = keepOnDesktop(y, window.cy, desktop.cy);
    WinSetWindowPos(hwnd, NULLHANDLE, x, y, 0, 0, SWP_MOVE);
}
