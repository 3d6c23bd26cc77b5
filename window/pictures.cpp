// The four state pictures: loaded once from the program's bitmap resources,
// drawn one at a time into the hamster window, released at shutdown.
#include "window/pictures.h"

#include "platform/dos.h"
#include "platform/gpi.h"
#include "platform/win.h"

PictureSet pictures;

// Each picture gets a memory device context and presentation space of its
// own, made only to load it: the bitmap outlives both.
HBITMAP loadOne(HAB hab, ULONG id)
{
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL page = {0, 0};
    HPS hps = hdc ? GpiCreatePS(hab, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC) : 0;
    if (!hdc || !hps) {
        diag("loadOne - failure on DC/PS\n");
        if (hps) GpiDestroyPS(hps);
        if (hdc) DevCloseDC(hdc);
        return 0;
    }
    HBITMAP hbm = GpiLoadBitmap(hps, NULLHANDLE, id, 0, 0);
    GpiDestroyPS(hps);
    DevCloseDC(hdc);
    diag("load bitmap ID %d, HBITMAP %08x\n", int(id), hbm);
    // The releases above leave the last error alone, so it is still the load's.
    if (!hbm) diag("loadOne - Error %08x\n", WinGetLastError(hab));
    return hbm;
}

// All four loads are tried, so that the lines tell about every picture.
int loadPictures(HAB hab)
{
    pictures.hbmWait = loadOne(hab, IDB_WAIT);
    pictures.hbmPoll = loadOne(hab, IDB_POLL);
    pictures.hbmMail = loadOne(hab, IDB_MAIL);
    pictures.hbmFail = loadOne(hab, IDB_FAIL);
    if (!picturesLoaded()) {
        freePictures();
        return 0;
    }
    pictures.hbmCurrent = pictures.hbmWait;
    return 1;
}

int picturesLoaded()
{
    return pictures.hbmWait && pictures.hbmPoll && pictures.hbmMail && pictures.hbmFail;
}

static void freeOne(HBITMAP *hbm)
{
    if (!*hbm) return;
    GpiDeleteBitmap(*hbm);
    *hbm = 0;
}

// hbmCurrent only repeats one of the four, so nothing is released through it.
void freePictures()
{
    freeOne(&pictures.hbmWait);
    freeOne(&pictures.hbmPoll);
    freeOne(&pictures.hbmMail);
    freeOne(&pictures.hbmFail);
    pictures.hbmCurrent = 0;
}

// All four pictures have one size; the WAIT picture speaks for them.
void pictureSize(SIZEL *size)
{
    BITMAPINFOHEADER2 info = {};
    info.cbFix = sizeof info;
    GpiQueryBitmapInfoHeader(pictures.hbmWait, &info);
    size->cx = LONG(info.cx);
    size->cy = LONG(info.cy);
}

// Three points: the target's corners and the source's lower-left, so the
// source is as large as the target and nothing is scaled.
void drawPicture(HPS hps)
{
    SIZEL size;
    pictureSize(&size);
    POINTL points[3] = {{0, 0}, {size.cx, size.cy}, {0, 0}};
    GpiWCBitBlt(hps, pictures.hbmCurrent, 3, points, ROP_SRCCOPY, BBO_OR);
}
