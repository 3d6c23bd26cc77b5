// What the tests on a real X server share: xdotool playing the user, the
// first line of a command's output, and a window manager of their own.
#pragma once

#include "platform/dos.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline void xdotool(const std::string &args)
{
    std::string cmd = "xdotool " + args + " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// The first line a command prints, without its line end.
inline std::string firstLine(const std::string &cmd)
{
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    char line[512] = "";
    if (p) {
        if (!fgets(line, sizeof line, p)) line[0] = '\0';
        pclose(p);
    }
    return std::string(line).substr(0, strcspn(line, "\n"));
}

inline bool windowManagerRuns()
{
    return firstLine("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
}

// openbox names the desktops' work area at the end of its start, after its
// menus and theme, which a loaded machine can stretch to seconds.
inline bool windowManagerStarted()
{
    return firstLine("xprop -root _NET_WORKAREA").find(" = ") != std::string::npos;
}

// Starts openbox, as on a desktop, and gives its process once it has
// started, or -1 when it did not within 10 s.
inline pid_t startWindowManager()
{
    pid_t wm = fork();
    if (wm == 0) {
        execlp("openbox", "openbox", "--sm-disable", (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 1000 && !(windowManagerRuns() && windowManagerStarted()); i++) DosSleep(10);
    if (!windowManagerRuns() || !windowManagerStarted()) {
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
        return -1;
    }
    // Even then it has its last steps to take; a window mapped in that time
    // may be left unmanaged.
    DosSleep(500);
    return wm;
}

// Ends the window manager: asked first, and killed if it has not gone
// within 5 s, so that no test waits on it for ever.
inline void stopWindowManager(pid_t wm)
{
    if (wm <= 0) return;
    kill(wm, SIGTERM);
    for (int i = 0; i < 500; i++) {
        if (waitpid(wm, nullptr, WNOHANG) == wm) return;
        DosSleep(10);
    }
    ADD_FAILURE() << "the window manager did not end on SIGTERM";
    kill(wm, SIGKILL);
    waitpid(wm, nullptr, 0);
}
