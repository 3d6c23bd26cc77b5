// SIGTERM, SIGINT and SIGHUP end the program through its normal shutdown.
#pragma once

void blockQuitSignals();   // before any thread exists, so that every thread inherits the mask
int  quitOnSignals();      // starts the thread that turns them into WM_QUIT; 1 on success
