// The command line's account pass, and the number reader that the placement
// pass (window/placement.cpp) shares with it.
#pragma once

#include "platform/types.h"

void applyAccountOptions(int argc, char **argv);
// A decimal integer as a C library reads one: white space skipped, an
// optional sign, the digits behind it; the rest is ignored and no digits give
// 0. Values beyond a signed 32-bit integer stop at its limits.
LONG optionNumber(const char *text);
