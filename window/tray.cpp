#include "window/tray.h"

#include "platform/win.h"
#include "window/popup.h"

static struct {
    HTRAY htray;     // the tray icon; 0 outside tray mode
    HWND hwndMenu;   // its menu: the popup menu without Move and Hide; 0 when it did not load
} tray;

int trayStart(HWND hwnd, HBITMAP hbm)
{
    tray.htray = WinCreateTrayIcon(hwnd, hbm);
    if (!tray.htray) return 0;
    // The tray places the icon, and keeps it in view: there is nothing to
    // move and nothing to hide.
    tray.hwndMenu = WinLoadMenu(hwnd, NULLHANDLE, IDM_POPUP);
    if (tray.hwndMenu) {
        WinDeleteMenuItem(tray.hwndMenu, IDM_MOVE);
        WinDeleteMenuItem(tray.hwndMenu, IDM_HIDE);
        WinSetTrayMenu(tray.htray, tray.hwndMenu);
    }
    return WinQueryTrayShown(tray.htray) ? 1 : 0;
}

int inTray()
{
    return tray.htray && WinQueryTrayShown(tray.htray);
}

void trayPicture(HBITMAP hbm)
{
    if (tray.htray) WinSetTrayIcon(tray.htray, hbm);
}

void trayText(const char *text)
{
    if (tray.htray) WinSetTrayToolTip(tray.htray, text);
}

void trayEnd()
{
    if (tray.htray) WinDestroyTrayIcon(tray.htray);
    tray.htray = 0;
    tray.hwndMenu = 0;   // owned by the hamster window, which ends it
}
