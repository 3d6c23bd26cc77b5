// Frame windows: top-level Qt widgets whose events reach a window procedure
// as the program's messages, the standard frame procedure behind it, window
// placement in lower-left-origin desktop pixels, and painting.
#include "platform/internal.h"
#include "platform/win.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

using platform::HandleTable;
using platform::PresSpace;

namespace {

// The interactive move that the layer runs itself where the window manager
// offers none: the window follows the pointer until the button that began it
// is released, or, begun without a button held, until a click.
struct Tracking {
    QEventLoop *loop = nullptr;    // the move's own loop; null when no move runs
    bool endOnRelease = false;     // begun with button 1 held
    QPoint grabOffset;             // pointer minus window position, Qt pixels
    QPoint origin;                 // window position before the move, for Escape
};

class Frame : public QWidget {
public:
    // Qt shows the tool tip of an inactive window only when asked, and the
    // hamster is seldom the active window: it is looked at, not typed into.
    // Qt also waits for a move inside the window before it shows one, and a
    // pointer that lands on the window in one jump brings only an enter: the
    // frame keeps its own rest timer, started by either.
    Frame(QWidget *owner, Qt::WindowFlags flags) : QWidget(owner, flags)
    {
        setAttribute(Qt::WA_AlwaysShowToolTips);
        tipTimer.setSingleShot(true);
        QObject::connect(&tipTimer, &QTimer::timeout, this, [this] { showTip(); });
    }
    HWND hwnd = 0;
    PFNWP proc = nullptr;          // the window procedure now in charge
    HPS paintPs = 0;               // the presentation space of the paint under way
    int busy = 0;                  // event handlers of this window running now
    bool dead = false;             // destroyed while busy: delete once idle
    bool leftDown = false;         // button 1 pressed on this window
    bool dragging = false;         // ... and moved past the drag distance since
    QPoint pressPos;               // where button 1 went down, global Qt pixels
    Tracking track;
    QTimer tipTimer;               // the pointer's rest on the window before its tool tip shows

    MRESULT send(ULONG msg, MPARAM mp1 = 0, MPARAM mp2 = 0);
    MPARAM pointerParam(QPoint local) const;

protected:
    void enterEvent(QEnterEvent *) override { restTip(); }
    void leaveEvent(QEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void restTip();
    void showTip();
};

struct Window {
    QPointer<Frame> frame;         // user-interface thread only
};

}  // namespace

static struct {
    HandleTable<Window> windows;   // every live frame window
    HandleTable<PresSpace> spaces; // presentation spaces of paints under way
} frames;

/* Coordinates */

namespace platform {

QSize desktopSize()
{
    QSize fixed;
    if (testSeam.desktopSize && testSeam.desktopSize(&fixed)) return fixed;
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().size() : QSize(0, 0);
}

QRect qtRectFromPm(LONG x, LONG y, LONG cx, LONG cy, int parentHeight)
{
    return QRect(x, parentHeight - (y + cy), cx, cy);
}

QPoint pmPointFromQt(QPoint global)
{
    return QPoint(global.x(), desktopSize().height() - 1 - global.y());
}

bool windowExists(HWND hwnd) { return frames.windows.find(hwnd) != nullptr || controlExists(hwnd); }

QWidget *widgetOf(HWND hwnd)
{
    auto w = frames.windows.find(hwnd);
    return w ? w->frame.data() : nullptr;
}

HWND handleOf(const QWidget *w)
{
    auto *f = dynamic_cast<const Frame *>(w);
    return f ? f->hwnd : 0;
}

std::shared_ptr<PresSpace> presSpaceOf(HPS hps) { return frames.spaces.find(hps); }

ULONG windowCount() { return ULONG(frames.windows.size()); }

}  // namespace platform

static Frame *frameOf(HWND hwnd) { return static_cast<Frame *>(platform::widgetOf(hwnd)); }

/* Events become messages */

MRESULT Frame::send(ULONG msg, MPARAM mp1, MPARAM mp2)
{
    busy++;
    MRESULT r = WinSendMsg(hwnd, msg, mp1, mp2);
    busy--;
    if (dead && busy == 0) deleteLater();
    return r;
}

// A pointer position in window coordinates, y upwards from the lower edge.
MPARAM Frame::pointerParam(QPoint local) const
{
    return MPFROM2SHORT(local.x(), height() - 1 - local.y());
}

void Frame::paintEvent(QPaintEvent *)
{
    if (dead) return;
    QPainter painter(this);
    auto ps = std::make_shared<PresSpace>();
    ps->painter = &painter;
    ps->height = height();
    paintPs = frames.spaces.add(ps);
    send(WM_PAINT);
    frames.spaces.remove(paintPs);
    paintPs = 0;
}

void Frame::mousePressEvent(QMouseEvent *e)
{
    if (track.loop) {
        if (!track.endOnRelease) track.loop->quit();
        return;
    }
    if (e->button() == Qt::LeftButton) {
        leftDown = true;
        dragging = false;
        pressPos = e->globalPosition().toPoint();
    }
}

static void followPointer(Frame *f)
{
    f->move(QCursor::pos() - f->track.grabOffset);
}

// The rest that shows the tool tip starts anew with each enter and move.
void Frame::restTip()
{
    if (!toolTip().isEmpty()) tipTimer.start(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay));
}

void Frame::showTip()
{
    QPoint at = QCursor::pos();
    if (rect().contains(mapFromGlobal(at)) && !toolTip().isEmpty()) QToolTip::showText(at, toolTip(), this);
}

void Frame::leaveEvent(QEvent *)
{
    tipTimer.stop();
}

void Frame::mouseMoveEvent(QMouseEvent *e)
{
    if (track.loop) {
        followPointer(this);
        return;
    }
    if (e->buttons() == Qt::NoButton) restTip();
    QPoint local = e->position().toPoint();
    send(WM_MOUSEMOVE, pointerParam(local));
    if (leftDown && !dragging &&
        (e->globalPosition().toPoint() - pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        dragging = true;
        send(WM_BEGINDRAG, pointerParam(mapFromGlobal(pressPos)));
    }
}

// A click is a press and a release without a drag between them.
void Frame::mouseReleaseEvent(QMouseEvent *e)
{
    if (track.loop) {
        if (track.endOnRelease && e->button() == Qt::LeftButton) track.loop->quit();
        return;
    }
    QPoint local = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        bool click = leftDown && !dragging;
        leftDown = dragging = false;
        if (click) send(WM_SINGLESELECT, pointerParam(local));
    } else if (e->button() == Qt::RightButton) {
        send(WM_CONTEXTMENU, pointerParam(local), MPFROMSHORT(TRUE));
    }
}

// The pointer's context request comes as a button-2 click above; here only
// the keyboard's (the menu key) is taken.
void Frame::contextMenuEvent(QContextMenuEvent *e)
{
    e->accept();
    if (e->reason() == QContextMenuEvent::Keyboard) send(WM_CONTEXTMENU, 0, MPFROMSHORT(FALSE));
}

void Frame::keyPressEvent(QKeyEvent *e)
{
    if (!track.loop) return QWidget::keyPressEvent(e);
    if (e->key() == Qt::Key_Escape) move(track.origin);
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        track.loop->quit();
}

// The window manager's close button or the taskbar's "close" is a WM_CLOSE.
void Frame::closeEvent(QCloseEvent *e)
{
    e->ignore();
    send(WM_CLOSE);
}

/* The standard frame procedure */

// The window manager's own move where it offers one; otherwise the layer's.
static void trackFrame(Frame *f, ULONG flags)
{
    bool held = QGuiApplication::mouseButtons() & Qt::LeftButton;
    if (held && f->windowHandle() && f->windowHandle()->startSystemMove()) return;
    if (f->track.loop) return;
    if (!held && (flags & TF_SETPOINTERPOS)) QCursor::setPos(f->geometry().center());
    // A drag moves the window as if it had been held where the button went down.
    QPoint grabbed = held && f->leftDown ? f->pressPos : QCursor::pos();
    QEventLoop loop;
    f->track = {&loop, held, grabbed - f->pos(), f->pos()};
    if (held) followPointer(f);
    f->grabMouse();
    f->grabKeyboard();
    platform::enterModalLoop();
    loop.exec();
    platform::leaveModalLoop();
    f->releaseKeyboard();
    f->releaseMouse();
    f->track = {};
}

static MRESULT frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM)
{
    Frame *f = frameOf(hwnd);
    if (!f) return 0;
    switch (msg) {
    case WM_CLOSE:
        WinPostMsg(hwnd, WM_QUIT, 0, 0);
        return 0;
    case WM_TRACKFRAME:
        trackFrame(f, LONGFROMMP(mp1));
        return TRUE;
    case WM_SETICON:
        f->setWindowIcon(platform::iconOf(HPOINTER(LONGFROMMP(mp1))));
        return TRUE;
    default:
        return 0;
    }
}

/* Frame windows */

// Only frames on the desktop are made here. Without a title bar the frame has
// no decoration at all; without FCF_TASKLIST it stays out of the taskbar.
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND, HWND, ULONG, void *pCtlData, void *)
{
    if (hwndParent != HWND_DESKTOP || pszClass != WC_FRAME || !qApp) return 0;
    if (platform::fails("WinCreateWindow")) return 0;
    ULONG fcf = pCtlData ? static_cast<FRAMECDATA *>(pCtlData)->flCreateFlags : 0;
    Qt::WindowFlags flags = (fcf & FCF_TASKLIST) ? Qt::Window : Qt::Tool;
    if (!(fcf & FCF_TITLEBAR)) flags |= Qt::FramelessWindowHint;
    Frame *f = new Frame(nullptr, flags);
    f->setWindowTitle(platform::programText(pszName));
    f->setMouseTracking(true);
    f->setAttribute(Qt::WA_OpaquePaintEvent);
    f->setGeometry(platform::qtRectFromPm(x, y, cx, cy, platform::desktopSize().height()));
    f->proc = frameProc;
    auto w = std::make_shared<Window>();
    w->frame = f;
    f->hwnd = frames.windows.add(w);
    if (flStyle & WS_VISIBLE) f->show();
    return f->hwnd;
}

// A dialog's frame has a title bar and a border that the user cannot drag to
// resize it; it is painted by the layer, not by its procedure.
QWidget *platform::createDialogFrame(QWidget *owner, PFNWP proc, HWND *phwnd)
{
    Frame *f = new Frame(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowCloseButtonHint);
    f->proc = proc;
    auto w = std::make_shared<Window>();
    w->frame = f;
    f->hwnd = frames.windows.add(w);
    *phwnd = f->hwnd;
    return f;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp)
{
    Frame *f = frameOf(hwnd);
    if (!f || !pfnwp) return nullptr;
    PFNWP old = f->proc;
    f->proc = pfnwp;
    return old;
}

// A window destroyed from inside one of its own event handlers is deleted
// once that handler has returned.
BOOL WinDestroyWindow(HWND hwnd)
{
    Frame *f = frameOf(hwnd);
    if (!f) return FALSE;
    frames.windows.remove(hwnd);
    f->hide();
    if (f->track.loop) f->track.loop->quit();
    if (f->busy) {
        f->dead = true;
        return TRUE;
    }
    delete f;
    return TRUE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Frame *f = frameOf(hwnd);
    MRESULT result = 0;
    if (f && f->proc) return f->proc(hwnd, msg, mp1, mp2);
    platform::sendToControl(hwnd, msg, mp1, mp2, &result);
    return result;
}

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the
// root window.
static bool windowManagerRuns()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    bool runs = false;
    if (atom && atom->atom != XCB_NONE) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_property_reply_t *prop = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        runs = prop && xcb_get_property_value_length(prop) == 4;
        free(prop);
    }
    free(atom);
    return runs;
}

// A hidden window that is listed in the taskbar stays listed there, so that
// the user can show it again from the taskbar: the window manager keeps it
// iconified. Where no window manager runs, nothing could show it again, and
// it is simply taken off the screen.
BOOL WinShowWindow(HWND hwnd, BOOL fShow)
{
    Frame *f = frameOf(hwnd);
    if (!f) return FALSE;
    if (fShow)
        f->showNormal();
    else if (f->windowType() != Qt::Tool && windowManagerRuns())
        f->showMinimized();
    else
        f->hide();
    return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    Frame *f = frameOf(hwnd);
    if (!f) return FALSE;
    SWP now;
    WinQueryWindowPos(hwnd, &now);
    if (fl & SWP_MOVE) now.x = x, now.y = y;
    if (fl & SWP_SIZE) now.cx = cx, now.cy = cy;
    if (fl & (SWP_MOVE | SWP_SIZE))
        f->setGeometry(platform::qtRectFromPm(now.x, now.y, now.cx, now.cy, platform::desktopSize().height()));
    if (fl & SWP_SHOW) f->show();
    if (fl & SWP_HIDE) f->hide();
    if ((fl & SWP_ZORDER) && hwndInsertBehind == HWND_TOP) f->raise();
    if (fl & SWP_ACTIVATE) {
        f->raise();
        f->activateWindow();
    }
    return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, SWP *pswp)
{
    if (!pswp) return FALSE;
    *pswp = {};
    QSize desk = platform::desktopSize();
    if (hwnd == HWND_DESKTOP) {
        pswp->cx = desk.width();
        pswp->cy = desk.height();
        pswp->hwnd = HWND_DESKTOP;
        return TRUE;
    }
    Frame *f = frameOf(hwnd);
    if (!f) return platform::queryControlPos(hwnd, pswp);
    QRect g = f->geometry();
    pswp->x = g.x();
    pswp->y = desk.height() - (g.y() + g.height());
    pswp->cx = g.width();
    pswp->cy = g.height();
    pswp->hwnd = hwnd;
    pswp->fl = f->isVisible() ? SWP_SHOW : SWP_HIDE;
    return TRUE;
}

BOOL WinQueryPointerPos(HWND, POINTL *pptl)
{
    if (!pptl) return FALSE;
    if (platform::testSeam.pointerPos && platform::testSeam.pointerPos(pptl)) return TRUE;
    QPoint p = platform::pmPointFromQt(QCursor::pos());
    *pptl = {p.x(), p.y()};
    return TRUE;
}

/* Painting */

// Painting happens inside Qt's paint event, so the presentation space is the
// one of the paint under way; outside a paint there is none.
HPS WinBeginPaint(HWND hwnd, HPS, RECTL *prclPaint)
{
    Frame *f = frameOf(hwnd);
    if (!f || !f->paintPs) return 0;
    if (prclPaint) *prclPaint = {0, 0, f->width(), f->height()};
    return f->paintPs;
}

BOOL WinEndPaint(HPS hps) { return frames.spaces.find(hps) != nullptr; }

BOOL WinInvalidateRect(HWND hwnd, const RECTL *, BOOL)
{
    Frame *f = frameOf(hwnd);
    if (!f) return FALSE;
    f->update();
    return TRUE;
}

/* Tooltips */

// Qt shows the text itself when the pointer rests on the window; the mouse
// moves go on to the window procedure as before.
BOOL WinSetToolTip(HWND hwnd, PCSZ pszText)
{
    Frame *f = frameOf(hwnd);
    if (!f) return FALSE;
    f->setToolTip(platform::programText(pszText));
    return TRUE;
}
