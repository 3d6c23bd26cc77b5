// Measures Exit for scripts/bench-check: prints how many ms biffStop takes
// while the worker's check hangs on a silent server. Asserts nothing.
#include "mailwatch/biff.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "settings/account.h"
#include "window/biffwin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>


static double nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A listener that never says a word: the kernel completes the connection
// from its backlog, so nobody has to accept it.
static int silentServer(std::string *host)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, (struct sockaddr *)&a, &size) != 0)
        return -1;
    *host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return s;
}

// The figure goes to out: standard output carries the worker's lines.
static int timeStop(int out)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    hwndBiff = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "bench", 0, 0, 0, 80, 64, NULLHANDLE,
                               HWND_TOP, 1, nullptr, nullptr);
    std::string host;
    int listener = silentServer(&host);
    if (!hab || !hmq || !hwndBiff || listener < 0) return 1;
    AccountSettings account = {};
    setAccountText(account.host, host.c_str());
    setAccountText(account.user, "alice");
    setAccountText(account.password, "secret");
    account.interval = 3600;
    storeAccount(&account);
    if (!biffStart()) return 1;
    QMSG qmsg;
    WinGetMsg(hab, &qmsg, 0, 0, 0);   // BIFF_WAIT
    DosSleep(100);                    // into its wait
    biffWake();
    WinGetMsg(hab, &qmsg, 0, 0, 0);   // BIFF_POLL: the check has begun
    DosSleep(200);                    // well inside the wait for a greeting
    double start = nowMs();
    biffStop();
    dprintf(out, "%.3f\n", nowMs() - start);
    close(listener);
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
