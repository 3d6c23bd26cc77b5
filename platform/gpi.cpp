// Graphics services on Qt. A bitmap is a QPixmap; a memory device context and
// its presentation space are only records that the load calls check, since
// Qt loads an image without either.
#include "platform/gpi.h"
#include "platform/internal.h"

#include <QImage>

#include <cstddef>
#include <cstring>

using platform::HandleTable;

namespace {

struct MemoryDC {
    HAB hab;                        // the anchor block that opened it
};

struct MemorySpace {
    HDC hdc;                        // the device context it is associated with
};

}  // namespace

static struct {
    HandleTable<MemoryDC> dcs;         // open memory device contexts
    HandleTable<MemorySpace> spaces;   // memory presentation spaces
    HandleTable<QPixmap> bitmaps;      // loaded bitmaps
} gpi;

/* Device contexts and presentation spaces */

HDC DevOpenDC(HAB hab, LONG lType, PCSZ, LONG, void *, HDC)
{
    if (lType != OD_MEMORY) {
        platform::setLastError(PMERR_INV_PARAMETER);
        return 0;
    }
    if (platform::fails("DevOpenDC")) {
        platform::setLastError(PMERR_INSUFFICIENT_MEMORY);
        return 0;
    }
    return gpi.dcs.add(std::make_shared<MemoryDC>(MemoryDC{hab}));
}

BOOL DevCloseDC(HDC hdc)
{
    if (!gpi.dcs.remove(hdc)) {
        platform::setLastError(PMERR_INV_HDC);
        return FALSE;
    }
    return TRUE;
}

// The page size and options are accepted as given: a memory presentation
// space here only vouches for its device context.
HPS GpiCreatePS(HAB, HDC hdc, SIZEL *, ULONG)
{
    if (!gpi.dcs.find(hdc)) {
        platform::setLastError(PMERR_INV_HDC);
        return 0;
    }
    if (platform::fails("GpiCreatePS")) {
        platform::setLastError(PMERR_INSUFFICIENT_MEMORY);
        return 0;
    }
    return gpi.spaces.add(std::make_shared<MemorySpace>(MemorySpace{hdc}));
}

BOOL GpiDestroyPS(HPS hps)
{
    if (!gpi.spaces.remove(hps)) {
        platform::setLastError(PMERR_INV_HPS);
        return FALSE;
    }
    return TRUE;
}

/* Bitmaps */

using platform::resourceULong;
using platform::resourceUShort;

// Qt's reader takes a short file and makes up the missing rows; a bitmap
// resource must hold every row its header promises. The file header is 14
// bytes; the info header after it has 16-bit sizes when it is 12 bytes long,
// 32-bit ones otherwise. Rows are padded to 4 bytes.
static bool bitmapFileComplete(const QByteArray &b)
{
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
    ULONG offBits = resourceULong(b, 10);
    ULONG cbFix = resourceULong(b, 14);
    bool old = cbFix == 12;
    if (!old && b.size() < 30) return false;
    uint64_t cx = old ? resourceUShort(b, 18) : resourceULong(b, 18);
    uint64_t cy = old ? resourceUShort(b, 20) : resourceULong(b, 22);
    uint64_t bits = old ? resourceUShort(b, 24) : resourceUShort(b, 28);
    uint64_t stride = (cx * bits + 31) / 32 * 4;
    return uint64_t(offBits) + stride * cy <= uint64_t(b.size());
}

namespace platform {

QPixmap bitmapResource(ULONG id)
{
    QByteArray bytes;
    QImage image;
    if (!findResource(RT_BITMAP, id, &bytes) || !bitmapFileComplete(bytes) ||
        !image.loadFromData(bytes, "BMP"))
        return QPixmap();
    return QPixmap::fromImage(image);
}

QPixmap pixmapOf(HBITMAP hbm)
{
    auto pixmap = gpi.bitmaps.find(hbm);
    return pixmap ? *pixmap : QPixmap();
}

}  // namespace platform

HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG id, LONG lWidth, LONG lHeight)
{
    if (!gpi.spaces.find(hps) && !platform::presSpaceOf(hps)) {
        platform::setLastError(PMERR_INV_HPS);
        return 0;
    }
    QByteArray bytes;
    if (hmod != NULLHANDLE || !platform::findResource(platform::RT_BITMAP, id, &bytes)) {
        platform::setLastError(PMERR_RESOURCE_NOT_FOUND);
        return 0;
    }
    QImage image;
    if (!bitmapFileComplete(bytes) || !image.loadFromData(bytes, "BMP")) {
        platform::setLastError(PMERR_INV_RESOURCE_FORMAT);
        return 0;
    }
    // A width and height of 0 keep the resource's own size.
    if (lWidth > 0 && lHeight > 0) image = image.scaled(lWidth, lHeight);
    return gpi.bitmaps.add(std::make_shared<QPixmap>(QPixmap::fromImage(image)));
}

BOOL GpiDeleteBitmap(HBITMAP hbm)
{
    if (!gpi.bitmaps.remove(hbm)) {
        platform::setLastError(PMERR_INV_HBITMAP);
        return FALSE;
    }
    return TRUE;
}

// Fills as much of the record as cbFix asks for, which must take in at least
// the size and depth.
BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2 *pbmp)
{
    auto pixmap = gpi.bitmaps.find(hbm);
    if (!pixmap) {
        platform::setLastError(PMERR_INV_HBITMAP);
        return FALSE;
    }
    ULONG cbFix = pbmp ? pbmp->cbFix : 0;
    if (cbFix < offsetof(BITMAPINFOHEADER2, rest) || cbFix > sizeof *pbmp) {
        platform::setLastError(PMERR_INV_PARAMETER);
        return FALSE;
    }
    BITMAPINFOHEADER2 info = {};
    info.cbFix = cbFix;
    info.cx = pixmap->width();
    info.cy = pixmap->height();
    info.cPlanes = 1;
    info.cBitCount = 24;
    memcpy(pbmp, &info, cbFix);
    return TRUE;
}

// The points are the target's lower-left and upper-right corners and the
// source's lower-left, and with four the source's upper-right (the source is
// then stretched to the target); upper-right corners are exclusive. Both are
// in lower-left-origin pixels, so each rectangle is turned upside down by the
// height of what it lies on.
LONG GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG cPoints, const POINTL *aptlPoints,
                 LONG lRop, ULONG)
{
    auto ps = platform::presSpaceOf(hpsTarget);
    if (!ps || !ps->painter) {
        platform::setLastError(PMERR_INV_HPS);
        return GPI_ERROR;
    }
    auto pixmap = gpi.bitmaps.find(hbmSource);
    if (!pixmap) {
        platform::setLastError(PMERR_INV_HBITMAP);
        return GPI_ERROR;
    }
    if (!aptlPoints || (cPoints != 3 && cPoints != 4) || lRop != ROP_SRCCOPY) {
        platform::setLastError(PMERR_INV_PARAMETER);
        return GPI_ERROR;
    }
    const POINTL *p = aptlPoints;
    LONG cx = p[1].x - p[0].x, cy = p[1].y - p[0].y;
    LONG srcCx = cPoints == 4 ? p[3].x - p[2].x : cx;
    LONG srcCy = cPoints == 4 ? p[3].y - p[2].y : cy;
    QRect target = platform::qtRectFromPm(p[0].x, p[0].y, cx, cy, ps->height);
    QRect source = platform::qtRectFromPm(p[2].x, p[2].y, srcCx, srcCy, pixmap->height());
    QPainter *painter = ps->painter;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawPixmap(target, *pixmap, source);
    painter->restore();
    return GPI_OK;
}
