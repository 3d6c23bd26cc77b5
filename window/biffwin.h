// The hamster window.
#pragma once

#include "platform/types.h"

#define ID_ICON 1

extern HWND hwndBiff;         // the hamster window; 0 when there is none

int  createBiffWindow();      // 1 when hwndBiff exists afterwards
void destroyBiffWindow();
