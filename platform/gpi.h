// Graphics services: memory device contexts and presentation spaces, bitmaps
// loaded from the program's resources, and the block transfer that draws a
// bitmap into a window's presentation space. User-interface thread only.
#pragma once

#include "types.h"

/* Device contexts */
#define OD_MEMORY        8L

/* Presentation space options */
#define PU_PELS          0x0008u    // units: pixels
#define GPIF_DEFAULT     0x0000u    // coordinate format: default
#define GPIT_MICRO       0x1000u    // a micro presentation space
#define GPIA_ASSOC       0x4000u    // associated with the device context at once

/* Block transfer */
#define ROP_SRCCOPY      0x00CCL    // the target becomes the source
#define BBO_OR           0x0000u    // how rows are merged when compressing

/* Results of the drawing calls */
#define GPI_ERROR        0L
#define GPI_OK           1L

/* Error codes this layer gives WinGetLastError */
#define PMERR_INV_HDC              0x207Cu   // no such device context
#define PMERR_INV_HPS              0x207Fu   // no such presentation space
#define PMERR_INV_HBITMAP          0x2064u   // no such bitmap
#define PMERR_INV_PARAMETER        0x1208u   // a count, size or option out of range
#define PMERR_RESOURCE_NOT_FOUND   0x100Au   // no resource of this type and id
#define PMERR_INV_RESOURCE_FORMAT  0x100Bu   // the resource is not in its format
#define PMERR_INSUFFICIENT_MEMORY  0x203Eu   // the system could not make the object

// A bitmap's info header: the fields this program reads, padded to the full
// 64 bytes of the format's second version. cbFix says how many bytes of the
// record the caller provides.
struct BITMAPINFOHEADER2 {
    ULONG  cbFix;               // bytes of this record to fill: 64 for all of it
    ULONG  cx;                  // width, pixels
    ULONG  cy;                  // height, pixels
    USHORT cPlanes;             // colour planes: 1
    USHORT cBitCount;           // bits per pixel
    BYTE   rest[48];            // compression, resolution and the rest: 0 here
};
static_assert(sizeof(BITMAPINFOHEADER2) == 64, "BITMAPINFOHEADER2 is 64 bytes");

/* Device contexts and presentation spaces */
HDC      DevOpenDC(HAB hab, LONG lType, PCSZ pszToken, LONG lCount, void *pdopData, HDC hdcComp);
BOOL     DevCloseDC(HDC hdc);
HPS      GpiCreatePS(HAB hab, HDC hdc, SIZEL *psizlSize, ULONG flOptions);
BOOL     GpiDestroyPS(HPS hps);

/* Bitmaps */
HBITMAP  GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG id, LONG lWidth, LONG lHeight);
BOOL     GpiDeleteBitmap(HBITMAP hbm);
BOOL     GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2 *pbmp);
LONG     GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG cPoints, const POINTL *aptlPoints,
                     LONG lRop, ULONG flOptions);
