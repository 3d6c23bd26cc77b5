// The anchor block and the message queue of the user-interface thread, on
// Qt's event loop. Posted messages wait in our own queue, in order; a post
// wakes Qt's loop with one event, so WinGetMsg sleeps in Qt's dispatcher
// until there is work and never polls.
#include "platform/internal.h"
#include "platform/win.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>

namespace {

// Receives the wake-up events that posts send to the user-interface thread.
class Waker : public QObject {
protected:
    bool event(QEvent *e) override;
};

}  // namespace

static struct {
    QApplication *app = nullptr;       // created by the first WinInitialize, kept until the
                                       // process ends (see WinTerminate)
    HAB hab = 0;                       // the one anchor block
    HMQ hmq = 0;                       // the one message queue; 0 when there is none
    Waker *waker = nullptr;            // target of the wake-up events
    QElapsedTimer clock;               // QMSG time: milliseconds since the queue was made
    int modalDepth = 0;                // modal loops running now (user-interface thread only)

    std::mutex lock;                   // guards messages: posts come from any thread
    std::deque<QMSG> messages;         // posted, not yet taken
    std::atomic<bool> wakePending{false};  // a wake-up event is on its way
} queue;

static const QEvent::Type WakeEvent = QEvent::User;

// A wake-up event is made on the posting thread and handed to the
// user-interface thread by Qt, whose locks ThreadSanitizer cannot see (Qt is
// not built for it): these two tell it about the hand-over. They do nothing
// in other builds.
#if defined(__SANITIZE_THREAD__)
#define POLLNAP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define POLLNAP_TSAN 1
#endif
#endif
#ifdef POLLNAP_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
static void handOver(QEvent *e) { __tsan_release(e); }
static void takeOver(QEvent *e) { __tsan_acquire(e); }
#else
static void handOver(QEvent *) {}
static void takeOver(QEvent *) {}
#endif

// Asks Qt's loop to come round once, unless a wake-up is on its way already.
static void wakeLoop()
{
    if (queue.wakePending.exchange(true)) return;
    auto *e = new QEvent(WakeEvent);
    handOver(e);
    QCoreApplication::postEvent(queue.waker, e);
}

static bool takeMessage(QMSG *pqmsg, bool quitToo)
{
    std::lock_guard<std::mutex> g(queue.lock);
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (it->msg == WM_QUIT && !quitToo) continue;
        *pqmsg = *it;
        queue.messages.erase(it);
        return true;
    }
    return false;
}

static bool quitQueued()
{
    std::lock_guard<std::mutex> g(queue.lock);
    for (const QMSG &m : queue.messages)
        if (m.msg == WM_QUIT) return true;
    return false;
}

// Inside a modal loop (message box, dialog, move) nobody calls
// WinGetMsg, so posted messages are dispatched here. WM_QUIT stays queued for
// the main loop, which ends when the modal loop has returned; running
// dialogs are cancelled so that it can.
bool Waker::event(QEvent *e)
{
    takeOver(e);
    if (e->type() != WakeEvent) return QObject::event(e);
    queue.wakePending = false;
    if (queue.modalDepth > 0) {
        QMSG qmsg;
        while (queue.modalDepth > 0 && takeMessage(&qmsg, false)) WinDispatchMsg(queue.hab, &qmsg);
        if (queue.modalDepth > 0 && quitQueued()) platform::cancelDialogs();
    }
    return true;
}

namespace platform {

void enterModalLoop()
{
    queue.modalDepth++;
    // Messages that were waiting before the loop began get their wake-up too.
    if (queue.waker) wakeLoop();
}

void leaveModalLoop() { queue.modalDepth--; }

HAB anchorBlock() { return queue.hab; }

}  // namespace platform

/* Anchor block */

// Qt's accessibility bridge looks for the session bus when the first window
// is shown. Where the environment names no session bus, libdbus would fork
// and exec dbus-launch to start one, for a bus the program never uses. So
// the bridge is made here, while the environment names an address that
// libdbus refuses at once, and the environment is then put back: the bridge
// stays without a bus, as it would be without one anyway, and anything that
// later looks at DBUS_SESSION_BUS_ADDRESS sees what the user set.
static void startAccessibilityWithoutAutolaunch()
{
    static const char variable[] = "DBUS_SESSION_BUS_ADDRESS";
    if (getenv(variable)) {
        QAccessible::isActive();
        return;
    }
    setenv(variable, "disabled:", 1);
    QAccessible::isActive();
    unsetenv(variable);
}

// Qt never sees the program's arguments: they are ours. Where the user has
// not chosen a Qt platform, X11 it is (XWayland on a Wayland desktop), since
// the program places its window and reads the pointer.
static QApplication *startQt()
{
    if (!getenv("QT_QPA_PLATFORM")) {
        if (!getenv("DISPLAY")) return nullptr;   // Qt would end the process
        setenv("QT_QPA_PLATFORM", "xcb", 0);
    }
    static int argc = 1;
    static char name[] = "pollnap";
    static char *argv[] = {name, nullptr};
    auto *app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    startAccessibilityWithoutAutolaunch();
    // The platform, its theme and its input methods are loaded by now. Every
    // picture is a BMP, which Qt reads itself: without this, the first
    // picture would make Qt open and load every image-format plugin there is
    // (JPEG, GIF, ICO, ...) only to pass them over.
    QCoreApplication::setLibraryPaths(QStringList());
    return app;
}

HAB WinInitialize(ULONG)
{
    if (queue.hab) return queue.hab;
    if (!queue.app) queue.app = startQt();
    if (!queue.app) return 0;
    queue.waker = new Waker;
    queue.hab = platform::newHandle();
    return queue.hab;
}

// Qt's own teardown is left out: the process is about to end, and ending it
// frees the memory and closes the display connection anyway, while Qt would
// first load the whole font configuration (only to free it again) and take
// down every part of itself one by one, several times longer than the rest
// of the shutdown. The program's windows, pictures and event semaphores are
// gone by now; nothing Qt holds is written anywhere. Qt stays reachable
// through queue.app, so a later WinInitialize in the same process (tests)
// takes it up again.
BOOL WinTerminate(HAB hab)
{
    if (!hab || hab != queue.hab) return FALSE;
    delete queue.waker;
    queue.waker = nullptr;
    queue.hab = 0;
    return TRUE;
}

/* Message queue */

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    if (!hab || hab != queue.hab || queue.hmq) return 0;
    queue.clock.start();
    queue.hmq = platform::newHandle();
    return queue.hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq)
{
    if (!hmq || hmq != queue.hmq) return FALSE;
    std::lock_guard<std::mutex> g(queue.lock);
    queue.messages.clear();
    queue.hmq = 0;
    return TRUE;
}

// Waits in Qt's loop, which handles window events meanwhile, until a posted
// message is there. FALSE for WM_QUIT.
BOOL WinGetMsg(HAB hab, QMSG *pqmsg, HWND, ULONG, ULONG)
{
    if (!pqmsg || !hab || hab != queue.hab || !queue.hmq) return FALSE;
    while (!takeMessage(pqmsg, true)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    QPoint p = platform::pmPointFromQt(QCursor::pos());
    pqmsg->ptl = {p.x(), p.y()};
    return pqmsg->msg != WM_QUIT;
}

MRESULT WinDispatchMsg(HAB, const QMSG *pqmsg)
{
    if (!pqmsg || !pqmsg->hwnd) return 0;
    return WinSendMsg(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

// Any thread. A message for a window that no longer exists is refused; one
// for window 0 goes to the queue itself (WM_QUIT).
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (hwnd && !platform::windowExists(hwnd)) return FALSE;
    {
        std::lock_guard<std::mutex> g(queue.lock);
        if (!queue.hmq) return FALSE;
        QMSG qmsg = {hwnd, msg, mp1, mp2, ULONG(queue.clock.elapsed()), {0, 0}, 0};
        queue.messages.push_back(qmsg);
        // Under the lock, so that no post can reach the waker once the queue is gone.
        wakeLoop();
    }
    return TRUE;
}

// The timer belongs to the queue's waker, so none fires once the queue is gone.
BOOL WinPostMsgAfter(ULONG ms, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (!queue.hmq || !queue.waker) return FALSE;
    QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, queue.waker,
                       [=] { WinPostMsg(hwnd, msg, mp1, mp2); });
    return TRUE;
}
