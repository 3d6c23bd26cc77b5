#include "tests/pictures/paint.h"

#include "platform/internal.h"
#include "platform/win.h"

#include <QWidget>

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

QImage paintedWindow(LONG cx, LONG cy, std::function<void(HPS)> paint)
{
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "paint", 0, 0, 0, cx, cy, NULLHANDLE,
                                HWND_TOP, 0, nullptr, nullptr);
    if (!hwnd) return QImage();
    painting.frameProc = WinSubclassWindow(hwnd, paintingProc);
    painting.paint = std::move(paint);
    QImage image(cx, cy, QImage::Format_RGB32);
    image.fill(Qt::black);
    platform::widgetOf(hwnd)->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    WinDestroyWindow(hwnd);
    return image;
}
