// Where the hamster window first appears, from the command line's placement
// options (read by app/options.cpp), and the rule that keeps windows on the
// desktop.
#pragma once

#include "platform/types.h"

#include <vector>

// One placement option of the command line, as app/options.cpp reads it.
struct PlacementStep {
    char letter;   // 'x' or 'y' (value), 'l', 'r', 'b' or 't' (an edge)
    char second;   // an edge's second letter as given ('\0' for none): the other edge
    LONG value;    // x or y, pixels from the desktop's lower-left corner
};

// The placement options in the order given; each applies over the last.
struct PlacementOptions {
    std::vector<PlacementStep> steps;
};

// Sizes hwnd to the pictures, places it as the options say (at the pointer
// without them), raises and shows it: the window's first showing.
void placeWindow(HWND hwnd, const PlacementOptions *options);
// As placeWindow, but the window stays hidden: the hamster that starts in
// the tray has its place ready for when the tray goes away.
void positionWindow(HWND hwnd, const PlacementOptions *options);
// One coordinate of something size long pulled back onto a desktop that is
// desktop long.
LONG keepOnDesktop(LONG pos, LONG size, LONG desktop);
