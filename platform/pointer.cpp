// Pointers and icons: the program's colour icon resource, read into a QIcon
// for the frame's entry in the window list.
//
// A colour icon is two bitmaps, each given by an old-format file header of 26
// bytes: usType "CI", cbSize, a hotspot, offBits (where its rows start), then
// a 12-byte info header with 16-bit width and height, planes and bits per
// pixel. Each header is followed by its colour table of 3-byte entries (blue,
// green, red); the second header follows the first one's table. The first
// bitmap is the 1-bit mask, twice as high as the icon; the second holds the
// icon's colours. Rows are stored bottom first, each padded to 4 bytes.
//
// The mask stacks two masks. Stored bottom first, its first half of rows is
// the lower half of its image and its second half the upper half: the upper
// half is the AND mask, the lower half the XOR mask. A pixel is transparent
// where AND is 1 and XOR is 0: there the desktop shows through. Everywhere
// else it shows the colour bitmap; AND 1 with XOR 1 would invert the desktop,
// which an icon in the window list cannot do, so the colour stands in for it.
#include "platform/gpi.h"
#include "platform/internal.h"
#include "platform/win.h"

#include <QImage>

using platform::HandleTable;

namespace {

// One bitmap of a colour icon, as its header describes it; offsets are from
// the start of the resource.
struct IconBitmap {
    int cx = 0;                 // width, pixels
    int cy = 0;                 // height, pixels
    int bitCount = 0;           // bits per pixel: 1, 4, 8 or 24
    int table = 0;              // offset of the colour table
    int end = 0;                // offset just past the colour table: the next header
    int bits = 0;               // offset of the bottom row
    int stride = 0;             // bytes per row
};

}  // namespace

static struct {
    HandleTable<QIcon> icons;   // loaded icons, by pointer handle
} pointers;

static const unsigned char *bytesAt(const QByteArray &b, int at)
{
    return reinterpret_cast<const unsigned char *>(b.constData()) + at;
}

using platform::resourceULong;
using platform::resourceUShort;

// Reads the header at `at` and checks that its table and rows lie inside the
// resource.
static bool readIconBitmap(const QByteArray &b, int at, IconBitmap *bm)
{
    if (at + 26 > b.size()) return false;
    const unsigned char *p = bytesAt(b, at);
    if (p[0] != 'C' || p[1] != 'I' || resourceULong(b, at + 14) != 12) return false;
    bm->cx = resourceUShort(b, at + 18);
    bm->cy = resourceUShort(b, at + 20);
    bm->bitCount = resourceUShort(b, at + 24);
    if (bm->cx == 0 || bm->cy == 0 || resourceUShort(b, at + 22) != 1) return false;
    if (bm->bitCount != 1 && bm->bitCount != 4 && bm->bitCount != 8 && bm->bitCount != 24)
        return false;
    int entries = bm->bitCount <= 8 ? 1 << bm->bitCount : 0;
    bm->table = at + 26;
    bm->end = bm->table + 3 * entries;
    bm->stride = (bm->cx * bm->bitCount + 31) / 32 * 4;
    int64_t bits = resourceULong(b, at + 10);
    if (bm->end > b.size() || bits + int64_t(bm->stride) * bm->cy > b.size()) return false;
    bm->bits = int(bits);
    return true;
}

// Row r counts from the bottom, as the rows are stored.
static const unsigned char *rowOf(const QByteArray &b, const IconBitmap &bm, int r)
{
    return bytesAt(b, bm.bits + r * bm.stride);
}

// The colour-table index of pixel x in a row of 1, 4 or 8 bits per pixel;
// the leftmost pixel is in the highest bits of its byte.
static int indexAt(const unsigned char *row, int x, int bitCount)
{
    int bit = x * bitCount;
    int shift = 8 - bitCount - bit % 8;
    return (row[bit / 8] >> shift) & ((1 << bitCount) - 1);
}

static QRgb colourAt(const QByteArray &b, const IconBitmap &bm, int x, int r)
{
    const unsigned char *c = bm.bitCount == 24
        ? rowOf(b, bm, r) + 3 * x
        : bytesAt(b, bm.table + 3 * indexAt(rowOf(b, bm, r), x, bm.bitCount));
    return qRgb(c[2], c[1], c[0]);
}

// The icon's image with its transparency, or a null image when the resource
// is not a colour icon.
static QImage readColourIcon(const QByteArray &b)
{
    IconBitmap mask, colour;
    if (!readIconBitmap(b, 0, &mask) || !readIconBitmap(b, mask.end, &colour)) return QImage();
    if (mask.bitCount != 1 || mask.cx != colour.cx || mask.cy != 2 * colour.cy) return QImage();
    QImage image(colour.cx, colour.cy, QImage::Format_ARGB32);
    for (int y = 0; y < colour.cy; y++) {
        int r = colour.cy - 1 - y;
        const unsigned char *xorRow = rowOf(b, mask, r);
        const unsigned char *andRow = rowOf(b, mask, colour.cy + r);
        for (int x = 0; x < colour.cx; x++) {
            bool transparent = indexAt(andRow, x, 1) && !indexAt(xorRow, x, 1);
            image.setPixel(x, y, transparent ? qRgba(0, 0, 0, 0) : colourAt(b, colour, x, r));
        }
    }
    return image;
}

HPOINTER WinLoadPointer(HWND, HMODULE hmod, ULONG idres)
{
    QByteArray bytes;
    if (hmod != NULLHANDLE || !platform::findResource(platform::RT_POINTER, idres, &bytes)) {
        platform::setLastError(PMERR_RESOURCE_NOT_FOUND);
        return NULLHANDLE;
    }
    QImage image = readColourIcon(bytes);
    if (image.isNull()) {
        platform::setLastError(PMERR_INV_RESOURCE_FORMAT);
        return NULLHANDLE;
    }
    return pointers.icons.add(std::make_shared<QIcon>(QPixmap::fromImage(image)));
}

namespace platform {

QIcon iconResource(ULONG id, QSize *size)
{
    QByteArray bytes;
    QImage image;
    if (findResource(RT_POINTER, id, &bytes)) image = readColourIcon(bytes);
    if (size) *size = image.size();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QIcon iconOf(HPOINTER hptr)
{
    auto icon = pointers.icons.find(hptr);
    return icon ? *icon : QIcon();
}

}  // namespace platform
