// Paints into a frame window through the program's own paint path and gives
// back what was painted.
#pragma once

#include "platform/types.h"

#include <functional>
#include <vector>

// Pixels as 0xAARRGGBB, rows from the top as on the screen.
struct Pixels {
    LONG cx = 0, cy = 0;
    std::vector<ULONG> argb;   // empty when nothing could be read
    bool isNull() const { return argb.empty(); }
    ULONG pixel(int x, int y) const { return argb[size_t(y) * cx + x]; }
};

// A bitmap resource loaded the way the picture set loads it, through a
// memory device context and presentation space that are released again.
HBITMAP loadBitmap(HAB hab, ULONG id);

// A hidden frame of cx by cy pixels whose WM_PAINT calls paint(hps) between
// WinBeginPaint and WinEndPaint; the window's pixels after one paint. The
// window starts black, so that what paint leaves alone is known.
Pixels paintedWindow(LONG cx, LONG cy, std::function<void(HPS)> paint);

// The icon hptr drawn at cx by cy; transparent pixels have alpha 0.
Pixels pointerPixels(HPOINTER hptr, LONG cx, LONG cy);
