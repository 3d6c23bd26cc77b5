// Losing the display: the hook runs when the connection to the X server
// breaks under the message loop, before the toolkit ends the process, and
// on no other end. Each case runs in a child process of its own, which
// breaks its own connection (shut down from this side, which the client
// sees just as it sees a server that went away).
#include "platform/win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void hook()
{
    fputs("hook ran\n", stderr);
    fflush(stderr);
}

// The descriptor of the X connection: the one socket whose peer is an X
// server's listening socket. -1 when there is none.
int displaySocket()
{
    for (int fd = 3; fd < 1024; fd++) {
        sockaddr_un peer = {};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0) continue;
        if (peer.sun_family != AF_UNIX || size <= sizeof(sa_family_t)) continue;
        // An abstract address begins with a zero byte.
        const char *path = peer.sun_path[0] ? peer.sun_path : peer.sun_path + 1;
        if (strstr(path, ".X11-unix/X")) return fd;
    }
    return -1;
}

enum class End { BreakConnection, ExitNormally };

struct Case {
    const char *name;
    bool removeHook;       // the hook is set, then removed again
    End end;
    int status;            // the process's exit status
    bool hookRuns;
};

const Case cases[] = {
    {"connection breaks", false, End::BreakConnection, 1, true},
    {"normal end", false, End::ExitNormally, 0, false},
    {"hook removed, connection breaks", true, End::BreakConnection, 1, false},
};

[[noreturn]] void runCase(const Case &c)
{
    alarm(20);   // a loop that never notices the break ends by SIGALRM, not with c.status
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hab || !hmq) _exit(90);
    if (!WinSetDisplayLostHook(hab, hook)) _exit(91);
    if (c.removeHook && !WinSetDisplayLostHook(hab, nullptr)) _exit(92);
    if (c.end == End::ExitNormally) exit(0);
    int fd = displaySocket();
    if (fd < 0) _exit(93);
    shutdown(fd, SHUT_RDWR);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
    _exit(94);   // the loop ended by itself: the break went unnoticed
}

TEST(DisplayLost, HookRunsOnlyWhenTheConnectionBreaks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hookRuns)
            EXPECT_EXIT(runCase(c), testing::ExitedWithCode(c.status), testing::HasSubstr("hook ran"));
        else
            EXPECT_EXIT(runCase(c), testing::ExitedWithCode(c.status),
                        testing::Not(testing::HasSubstr("hook ran")));
    }
}

}  // namespace
