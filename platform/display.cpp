// Losing the display. When the X server goes away (the session ends), Qt's
// X11 plugin finds the connection broken on its next read, says so on
// standard error and calls exit(1) from inside the event loop: no message
// reaches the program and its loop never returns. exit() still runs the
// functions registered with atexit, so the hook runs from there, on the
// user-interface thread, while the toolkit and the queues still exist. It
// runs only when the connection really broke: a normal end (main returning,
// which also goes through exit) finds the connection sound, and the start-up
// code removes the hook before it anyway.
#include "platform/win.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

static struct {
    PFNDISPLAYLOST hook = nullptr;        // what to run; null when nothing (user-interface thread only)
    xcb_connection_t *connection = nullptr; // the display's connection, watched for a break;
                                          // freed only with the application object, which outlives exit()
    bool registered = false;              // the atexit function is in place (once per process)
} lost;

static void runOnDisplayLoss()
{
    PFNDISPLAYLOST hook = lost.hook;
    if (!hook || !lost.connection || !xcb_connection_has_error(lost.connection)) return;
    // Once only, even if the hook itself ends up here again.
    lost.hook = nullptr;
    hook();
}

BOOL WinSetDisplayLostHook(HAB hab, PFNDISPLAYLOST pfn)
{
    if (!hab || !qApp) return FALSE;
    if (pfn && !lost.connection) {
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        lost.connection = x11 ? x11->connection() : nullptr;
        // Another platform than X11 (offscreen, Wayland): no connection to watch.
        if (!lost.connection) return FALSE;
    }
    if (pfn && !lost.registered) {
        if (std::atexit(runOnDisplayLoss) != 0) return FALSE;
        lost.registered = true;
    }
    lost.hook = pfn;
    return TRUE;
}
