// A signal handler may not touch the message queue, so the quit signals are
// blocked in every thread and one thread of its own takes them with sigwait
// and posts WM_QUIT, exactly as if the user had chosen Exit. The signal of a
// later start on the same profile is blocked and taken the same way.
#include "app/signals.h"

#include "app/instance.h"
#include "platform/win.h"
#include "window/biffwin.h"

#include <atomic>
#include <csignal>
#include <pthread.h>

static struct {
    std::atomic<HWND> hwndForward{0};   // the hamster window, 0 while there is none: set by the
                                        // user-interface thread, read by the signal thread
} signals;

void forwardSignalsTo(HWND hwnd)
{
    signals.hwndForward = hwnd;
}

static sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGNAL_COME_FORWARD);
    return set;
}

void blockQuitSignals()
{
    sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

static void *signalThread(void *)
{
    sigset_t set = quitSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // Another start on this profile: the hamster comes forward, if it exists yet.
        if (sig == SIGNAL_COME_FORWARD) {
            HWND hwnd = signals.hwndForward;
            if (hwnd) WinPostMsg(hwnd, BIFF_SHOW, 0, 0);
            continue;
        }
        WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0);
    }
}

int quitOnSignals()
{
    pthread_t tid;
    if (pthread_create(&tid, nullptr, signalThread, nullptr) != 0) return 0;
    pthread_detach(tid);
    return 1;
}
