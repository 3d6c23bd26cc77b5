// Paints into a frame window through the program's own paint path and gives
// back what was painted.
#pragma once

#include "platform/types.h"

#include <QImage>

#include <functional>

// A hidden frame of cx by cy pixels whose WM_PAINT calls paint(hps) between
// WinBeginPaint and WinEndPaint; the window's pixels after one paint. The
// window starts black, so that what paint leaves alone is known.
QImage paintedWindow(LONG cx, LONG cy, std::function<void(HPS)> paint);
