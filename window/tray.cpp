#include "window/tray.h"

#include "platform/dos.h"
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

// The cases: the tray wanted and no icon yet: the icon, and the window
// hides once a tray shows it (at once, or at WM_TRAYSHOWN); the desktop
// wanted and an icon there: it goes, and the window comes back where it
// was; else nothing changes.
void trayChoose(HWND hwnd, int wanted, HBITMAP hbm)
{
    if (wanted && !tray.htray) {
        if (trayStart(hwnd, hbm)) {
            diag("hamster in the tray\n");
            WinShowWindow(hwnd, FALSE);
        } else {
            diag("no tray answers: the hamster shows on the desktop until one does\n");
        }
    } else if (!wanted && tray.htray) {
        trayEnd();
        diag("hamster on the desktop\n");
        WinShowWindow(hwnd, TRUE);
        WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
    }
}
