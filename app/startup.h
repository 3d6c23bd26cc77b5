// The main routine: start-up in order, the message loop, shutdown.
#pragma once

int  appMain(int argc, char **argv);     // the process exit status, 0 or 1
void showMessage(const char *text);      // a message box titled programName
