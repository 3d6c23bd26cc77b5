// The hamster's popup menu, and the placement of dialogs near the pointer.
#pragma once

#include "platform/types.h"

#define IDM_POPUP 20   // the popup menu
#define IDM_EXIT  21   // its commands, carried out by the hamster window
#define IDM_HIDE  22
#define IDM_MOVE  23
#define IDM_SETUP 24
#define IDM_ABOUT 25
#define IDM_MAILER 26   // opens the mail reader (window/mailer.h)

void showPopupMenu(HWND hwndOwner);   // at the pointer; hwndOwner gets the command
void placeNearPointer(HWND hwnd);  // moves a dialog next to the pointer, wholly on the desktop
