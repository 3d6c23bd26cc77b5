// The pixels of a window or an icon, for tests that compare what is shown
// with the files it came from.
#include "platform/testing/faults.h"
#include "platform/internal.h"

#include <QImage>

#include <cstring>

static BOOL copyPixels(const QImage &image, ULONG *pixels, LONG cx, LONG cy)
{
    // Unpremultiplied 32-bit pixels, each 0xAARRGGBB as a number, so whole rows can be copied as
    // they are.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // An icon's pixmap can come out smaller than asked for; it then fails here, with the caller's
    // buffer untouched.
    if (argb.width() != cx || argb.height() != cy) return FALSE;
    for (int y = 0; y < cy; y++) memcpy(pixels + size_t(y) * cx, argb.constScanLine(y), size_t(cx) * 4);
    return TRUE;
}

BOOL PlatformWindowPixels(HWND hwnd, ULONG *pixels, LONG cx, LONG cy)
{
    QWidget *w = platform::widgetOf(hwnd);
    if (!w) w = platform::controlWidget(hwnd);
    if (!w || !pixels || cx <= 0 || cy <= 0) return FALSE;
    // Has no alpha of its own, so every pixel comes out with alpha 0xFF.
    QImage image(cx, cy, QImage::Format_RGB32);
    image.fill(Qt::black);
    // Empty flags leave out the window background and child widgets, which render() draws by
    // default.
    w->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return copyPixels(image, pixels, cx, cy);
}

BOOL PlatformPointerPixels(HPOINTER hptr, ULONG *pixels, LONG cx, LONG cy)
{
    QIcon icon = platform::iconOf(hptr);
    if (icon.isNull() || !pixels || cx <= 0 || cy <= 0) return FALSE;
    return copyPixels(icon.pixmap(cx, cy).toImage(), pixels, cx, cy);
}
