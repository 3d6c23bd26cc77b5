// The thread only asks the keyring and posts a message when it is done; the
// user-interface thread keeps dispatching meanwhile, so a click, a drag or
// Exit is answered at once.
#include "app/keyringwait.h"

#include "platform/dos.h"
#include "platform/secret.h"
#include "settings/account.h"

#include <atomic>
#include <chrono>

#define KEYRING_STOP_WAIT 7000   // ms the loop waits for the thread's end: one keyring call and more

static struct {
    HWND hwnd;                       // told by WM_NULL when the thread is done; set before it starts
    HEV wake;                        // posted to end a pause early (the program ends)
    HEV ended;                       // posted by the thread as its last act
    std::atomic<bool> stop{false};   // set by the user-interface thread: ask no more
    std::atomic<bool> done{false};   // set by the thread before its last post
} waiting;

// Pauses of 1, 2, 4 ... s, the last cut so that the whole ends at
// KEYRING_WAIT_LAST; after each, one question.
static void askAgain(void *)
{
    auto start = std::chrono::steady_clock::now();
    ULONG pause = KEYRING_WAIT_FIRST;
    for (;;) {
        DosWaitEventSem(waiting.wake, pause);
        if (waiting.stop || fetchKeyringPassword() != SECRET_LOCKED) break;
        auto spent = std::chrono::steady_clock::now() - start;
        long long left = KEYRING_WAIT_LAST - std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
        if (left <= 0) break;
        pause = pause * 2 < left ? pause * 2 : ULONG(left);
    }
    waiting.done = true;
    WinPostMsg(waiting.hwnd, WM_NULL, MPVOID, MPVOID);
    DosPostEventSem(waiting.ended);
}

// The loop ends with the thread's message, or with WM_QUIT; then the thread
// is told to stop and waited for a bounded time, as one keyring call is.
int awaitKeyring(HAB hab, HWND hwnd)
{
    waiting.hwnd = hwnd;
    waiting.stop = waiting.done = false;
    if (DosCreateEventSem(nullptr, &waiting.wake, 0, FALSE) != NO_ERROR) return 0;
    if (DosCreateEventSem(nullptr, &waiting.ended, 0, FALSE) != NO_ERROR) {
        DosCloseEventSem(waiting.wake);
        return 0;
    }
    diag("keyring locked: asking again for %d s\n", KEYRING_WAIT_LAST / 1000);
    bool quit = false;
    if (beginThread(askAgain, nullptr, 0x4000, nullptr) >= 0) {
        QMSG qmsg;
        while (!waiting.done) {
            if (!WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) {
                quit = true;
                break;
            }
            WinDispatchMsg(hab, &qmsg);
        }
        waiting.stop = true;
        DosPostEventSem(waiting.wake);
        if (!waiting.done) DosWaitEventSem(waiting.ended, KEYRING_STOP_WAIT);
    }
    DosCloseEventSem(waiting.ended);
    DosCloseEventSem(waiting.wake);
    if (quit) return -1;
    ULONG state = accountKeyringState();
    diag("keyring %s\n", state == SECRET_OK ? "unlocked" : PrfSecretReasonText(state));
    return state == SECRET_LOCKED ? 0 : 1;
}
