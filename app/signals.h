// SIGTERM, SIGINT and SIGHUP end the program through its normal shutdown.
#pragma once

#include "platform/types.h"

void blockQuitSignals();   // before any thread exists, so that every thread inherits the mask
int  quitOnSignals();      // starts the thread that turns them into WM_QUIT; 1 on success
// The window that a later start on the same profile asks to come forward
// (NULLHANDLE: none yet, or no more). Any thread.
void forwardSignalsTo(HWND hwnd);
