// Windows as a test sees them: a fixed desktop and pointer in place of the
// real screen's, tooltips, closing, and how many windows are left.
#include "platform/testing/faults.h"
#include "platform/internal.h"

#include <atomic>
#include <cstring>

static struct {
    std::atomic<LONG> desktopCx{0};     // a fixed desktop size, pixels; 0: the real screen
    std::atomic<LONG> desktopCy{0};
    std::atomic<bool> pointerSet{false};   // a fixed pointer position has been given
    std::atomic<LONG> pointerX{0};      // desktop pixels, lower-left origin
    std::atomic<LONG> pointerY{0};
    std::atomic<ULONG> eventPosts{0};   // live event semaphores posted so far
} fixed;

void PlatformSetTestDesktop(LONG cx, LONG cy)
{
    fixed.desktopCx = cx;
    fixed.desktopCy = cy;
}

void PlatformSetTestPointer(LONG x, LONG y)
{
    fixed.pointerX = x;
    fixed.pointerY = y;
    fixed.pointerSet = true;
}

ULONG PlatformEventPosts() { return fixed.eventPosts; }

static bool desktopSize(QSize *size)
{
    if (fixed.desktopCx <= 0) return false;
    *size = QSize(fixed.desktopCx, fixed.desktopCy);
    return true;
}

static bool pointerPos(POINTL *pos)
{
    if (!fixed.pointerSet) return false;
    *pos = {fixed.pointerX, fixed.pointerY};
    return true;
}

[[maybe_unused]] static const bool installed = [] {
    platform::testSeam.desktopSize = desktopSize;
    platform::testSeam.pointerPos = pointerPos;
    platform::testSeam.eventPosted = [] { fixed.eventPosts++; };
    return true;
}();

LONG PlatformQueryToolTip(HWND hwnd, LONG cchMax, PSZ pszBuffer)
{
    QWidget *w = platform::widgetOf(hwnd);
    if (!w) return -1;
    QByteArray text = w->toolTip().toUtf8();
    if (pszBuffer && cchMax > 0) {
        LONG n = qMin<LONG>(text.size(), cchMax - 1);
        memcpy(pszBuffer, text.constData(), n);
        pszBuffer[n] = '\0';
    }
    return text.size();
}

// As the window manager's close button: Qt's close event, which the frame
// turns into the program's close message.
BOOL PlatformCloseWindow(HWND hwnd)
{
    QWidget *w = platform::widgetOf(hwnd);
    if (!w) return FALSE;
    w->close();
    return TRUE;
}

ULONG PlatformWindowCount() { return platform::windowCount() + platform::controlCount(); }
