// The hamster window: a frame without controls or border that shows the
// current picture, follows the worker's state messages, wakes the worker on
// a click and carries out the popup menu's commands.
#pragma once

#include "platform/types.h"

#define ID_ICON 1     // icon of the window and of its window-list entry

// Posted by the signal thread when another start on the same profile asks
// for the running hamster: it is shown again and brought to the front.
#define BIFF_SHOW (0x1000 + 0x10)   // WM_USER + 0x10, apart from the state messages; mp1, mp2 0

extern HWND  hwndBiff;       // the hamster window; 0 when there is none
extern PFNWP pfnFrameProc;   // the standard frame procedure that biffWindowProc replaced

// Private to the window, posted to itself: the hamster has been painted once
// (or has waited BIFF_SHOWN_LATEST ms for it), the time for work a start
// need not wait for.
#define BIFF_SHOWN (0x1000 + 0x12)  // WM_USER + 0x12, beside STATUS_NOTICE_DUE; mp1, mp2 0
#define BIFF_SHOWN_LATEST 1000      // ms after biffWhenShown at most

int     createBiffWindow();  // 1 when hwndBiff exists afterwards
// Calls fn(hwndBiff) once, on the user-interface thread, after the hamster's
// first paint, which comes once the window is on the screen: at once when it
// has been painted already, at most BIFF_SHOWN_LATEST ms later should no paint
// come (a window kept off the screen).
void    biffWhenShown(void (*fn)(HWND));
void    destroyBiffWindow(); // does nothing when there is no window
MRESULT biffWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
