// Measures Exit for scripts/bench-check: prints how many ms biffStop takes
// while the worker's check hangs on a silent server. Asserts nothing.
#include "mailwatch/biff.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "settings/account.h"
#include "tests/mailwatch/scripted_server.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

// The window the worker posts its states to: one of the test's own.
static HWND hwndBiff;


static double nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The figure goes to out: standard output carries the worker's lines.
static int timeStop(int out)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    hwndBiff = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "bench", 0, 0, 0, 80, 64, NULLHANDLE,
                               HWND_TOP, 1, nullptr, nullptr);
    // A server that takes the connection and never says a word.
    ScriptedServer server;
    serverStart(&server, {SILENT});
    if (!hab || !hmq || !hwndBiff || server.listener < 0) return 1;
    AccountSettings account = {};
    setAccountText(account.host, serverHost(&server).c_str());
    setAccountText(account.user, "alice");
    setAccountText(account.password, "secret");
    account.interval = 3600;
    storeAccount(&account);
    if (!biffStart(hwndBiff)) return 1;
    QMSG qmsg;
    WinGetMsg(hab, &qmsg, 0, 0, 0);   // BIFF_WAIT
    DosSleep(100);                    // into its wait
    biffWake();
    WinGetMsg(hab, &qmsg, 0, 0, 0);   // BIFF_POLL: the check has begun
    DosSleep(200);                    // well inside the wait for a greeting
    double start = nowMs();
    biffStop();
    dprintf(out, "%.3f\n", nowMs() - start);
    serverFinish(&server);
    return 0;
}

int main()
{
    int out = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    return timeStop(out);
}
