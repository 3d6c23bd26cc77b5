/*
 * Turns what a test draws, or an icon, into a Pixels value. paintedWindow puts the test's function
 * into the file's one static record and subclasses a new frame, and reading that frame's pixels
 * makes paintingProc run the function. Because the record is shared, one paint must end before the
 * next begins.
 */
#include "tests/pictures/paint.h"

#include "platform/testing/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"

static struct {
    PFNWP frameProc = nullptr;              // the standard frame procedure
    std::function<void(HPS)> paint;         // what the test draws on WM_PAINT
} painting;

static MRESULT paintingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_PAINT) return painting.frameProc(hwnd, msg, mp1, mp2);
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    painting.paint(hps);
    WinEndPaint(hps);
    return 0;
}

HBITMAP loadBitmap(HAB hab, ULONG id)
{
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL page = {0, 0};
    HPS hps = GpiCreatePS(hab, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
    // The bitmap outlives the presentation space it was loaded through, so both can go before it
    // is returned.
    HBITMAP hbm = GpiLoadBitmap(hps, NULLHANDLE, id, 0, 0);
    GpiDestroyPS(hps);
    DevCloseDC(hdc);
    return hbm;
}

static Pixels blank(LONG cx, LONG cy)
{
    Pixels p;
    p.cx = cx;
    p.cy = cy;
    p.argb.resize(size_t(cx) * cy);
    return p;
}

Pixels paintedWindow(LONG cx, LONG cy, std::function<void(HPS)> paint)
{
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "paint", 0, 0, 0, cx, cy, NULLHANDLE,
                                HWND_TOP, 0, nullptr, nullptr);
    if (!hwnd) return Pixels();
    painting.frameProc = WinSubclassWindow(hwnd, paintingProc);
    painting.paint = std::move(paint);
    Pixels p = blank(cx, cy);
    // An empty Pixels replaces the sized buffer, because isNull looks only at whether argb is
    // empty.
    if (!PlatformWindowPixels(hwnd, p.argb.data(), cx, cy)) p = Pixels();
    WinDestroyWindow(hwnd);
    return p;
}

Pixels pointerPixels(HPOINTER hptr, LONG cx, LONG cy)
{
    Pixels p = blank(cx, cy);
    if (!PlatformPointerPixels(hptr, p.argb.data(), cx, cy)) p = Pixels();
    return p;
}
