// Where the hamster window first appears, from the command line's placement
// options, and the rule that keeps windows on the desktop.
#pragma once

#include "platform/types.h"

// Sizes hwnd to the pictures, places it as the options say (at the pointer
// without them), raises and shows it: the window's first showing.
void placeWindow(HWND hwnd, int argc, char **argv);
// As placeWindow, but the window stays hidden: the hamster that starts in
// the tray has its place ready for when the tray goes away.
void positionWindow(HWND hwnd, int argc, char **argv);
// One coordinate of something size long pulled back onto a desktop that is
// desktop long.
LONG keepOnDesktop(LONG pos, LONG size, LONG desktop);
