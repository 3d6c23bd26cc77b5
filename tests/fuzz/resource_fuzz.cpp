// The readers of the program's own resources fed arbitrary bytes in place of
// a built-in resource: each either refuses it or gives a usable object, and
// never reads outside the bytes. One target per reader, chosen when built
// (FUZZ_BITMAP, FUZZ_ICON or FUZZ_MENU).
#include "platform/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"
#include "tests/fuzz/fuzz.h"

#include <cstdlib>

static HAB hab;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    hab = WinInitialize(0);
    if (!hab || !WinCreateMsgQueue(hab, 0)) abort();
    return 0;
}

#if defined(FUZZ_BITMAP)
static void readResource()
{
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL page = {0, 0};
    HPS hps = GpiCreatePS(hab, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
    FUZZ_CHECK(hps != 0);
    HBITMAP hbm = GpiLoadBitmap(hps, NULLHANDLE, 10, 0, 0);
    if (hbm) {
        BITMAPINFOHEADER2 info = {};
        info.cbFix = sizeof info;
        FUZZ_CHECK(GpiQueryBitmapInfoHeader(hbm, &info));
        FUZZ_CHECK(info.cx > 0 && info.cy > 0);
        GpiDeleteBitmap(hbm);
    }
    GpiDestroyPS(hps);
    DevCloseDC(hdc);
}
static const char *const kind = "bitmap";
static const ULONG id = 10;
#elif defined(FUZZ_ICON)
static void readResource()
{
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1);
    if (hptr) {
        ULONG pixels[4 * 4];
        FUZZ_CHECK(PlatformPointerPixels(hptr, pixels, 4, 4));
    }
}
static const char *const kind = "pointer";
static const ULONG id = 1;
#elif defined(FUZZ_MENU)
static void readResource()
{
    HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "fuzz", 0, 0, 0, 80, 64, NULLHANDLE, HWND_TOP, 1,
                                 nullptr, nullptr);
    FUZZ_CHECK(frame != 0);
    WinLoadMenu(frame, NULLHANDLE, 20);
    WinDestroyWindow(frame);
}
static const char *const kind = "menu";
static const ULONG id = 20;
#else
#error "choose the reader: FUZZ_BITMAP, FUZZ_ICON or FUZZ_MENU"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PlatformSetTestResource(kind, id, data, ULONG(size));
    readResource();
    PlatformSetTestResource(kind, id, nullptr, 0);
    return 0;
}
