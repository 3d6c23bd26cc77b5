// The hamster in the panel's tray instead of on the desktop: the state
// pictures as the icon, the status text as its tool tip, a click and the
// popup menu (without Move and Hide) as on the window, which stays hidden as
// their owner while a tray shows the icon, and comes back to the desktop when
// the tray goes away.
#pragma once

#include "platform/types.h"

// Puts the hamster of hwnd into the tray. 1 when a tray shows it now; 0 when
// none answers yet (the icon then waits for one, and the window gets
// WM_TRAYSHOWN when it comes, WM_TRAYGONE when it goes again) or the icon
// could not be made.
int  trayStart(HWND hwnd, HBITMAP hbm);   // hbm: the picture to show first
int  inTray();                          // 1 while a tray shows the hamster
void trayPicture(HBITMAP hbm);          // the state picture; nothing outside tray mode
void trayText(const char *text);        // the status text; likewise
void trayEnd();                         // removes the icon; nothing when there is none
// The setup dialog's choice, at once: into the tray (wanted 1) or back onto
// the desktop (0), with hbm the picture for a new icon.
void trayChoose(HWND hwnd, int wanted, HBITMAP hbm);
