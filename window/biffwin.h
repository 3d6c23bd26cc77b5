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

int     createBiffWindow();  // 1 when hwndBiff exists afterwards
void    destroyBiffWindow(); // does nothing when there is no window
MRESULT biffWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
