// The readers of the program's own resources fed arbitrary bytes in place of
// a built-in resource: each either refuses it or gives a usable object, and
// never reads outside the bytes. One target per reader, chosen when built
// (FUZZ_BITMAP, FUZZ_ICON, FUZZ_MENU, FUZZ_DIALOG or FUZZ_STRING).
#include "platform/testing/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"
#include "tests/fuzz/fuzz.h"

#include <cstdlib>
#include <cstring>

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
static const char *const name = "bitmap/10";
#elif defined(FUZZ_ICON)
static void readResource()
{
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1);
    if (hptr) {
        ULONG pixels[4 * 4];
        FUZZ_CHECK(PlatformPointerPixels(hptr, pixels, 4, 4));
        FUZZ_CHECK(WinDestroyPointer(hptr));
    }
}
static const char *const name = "pointer/1";
#elif defined(FUZZ_MENU)
static void readResource()
{
    HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "fuzz", 0, 0, 0, 80, 64, NULLHANDLE, HWND_TOP, 1,
                                 nullptr, nullptr);
    FUZZ_CHECK(frame != 0);
    WinLoadMenu(frame, NULLHANDLE, 20);
    WinDestroyWindow(frame);
}
static const char *const name = "menu/20";
#elif defined(FUZZ_DIALOG)
// A dialog that was built is shown and dismissed at once; either way no
// window may be left behind.
static MRESULT dialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
static void dismiss(HWND hwndDlg, void *) { WinDismissDlg(hwndDlg, 5); }
static void readResource()
{
    PlatformSetDialogHook(dismiss, nullptr);
    ULONG windows = PlatformWindowCount();
    ULONG result = WinDlgBox(HWND_DESKTOP, NULLHANDLE, dialogProc, NULLHANDLE, 99, nullptr);
    FUZZ_CHECK(result == DID_ERROR || result == 5);
    FUZZ_CHECK(PlatformWindowCount() == windows);
}
static const char *const name = "dialog/99";
#elif defined(FUZZ_STRING)
// Every text fits the buffer with its NUL, and nothing is written behind it.
static void readResource()
{
    static const ULONG ids[] = {0, 1, 99, 100, 101, 102, 103, 104, 105, 110, 200, 0xFFFF};
    static const LONG sizes[] = {0, 1, 6, 256};
    for (ULONG id : ids)
        for (LONG size : sizes) {
            char buffer[257];
            memset(buffer, 'G', sizeof buffer);
            LONG length = WinLoadString(hab, NULLHANDLE, id, size, buffer);
            FUZZ_CHECK(length >= 0 && (size == 0 ? length == 0 : length < size));
            if (size > 0) FUZZ_CHECK(buffer[length] == '\0');
            FUZZ_CHECK(buffer[size] == 'G');
        }
}
static const char *const name = "string/0";
#else
#error "choose the reader: FUZZ_BITMAP, FUZZ_ICON, FUZZ_MENU, FUZZ_DIALOG or FUZZ_STRING"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PlatformSetTestResource(name, data, LONG(size));
    readResource();
    PlatformClearTestResources();
    return 0;
}
