// The platform on a real X server: the pointer, mouse input turned into the
// program's messages, the layer's own interactive move, and the message box.
// xdotool plays the user from a second thread while the main thread runs the
// message loop.
#include "platform/dos.h"
#include "platform/win.h"
#include "tests/support/pm.h"
#include "tests/support/x11.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex lock;                  // received is read by the user's thread
std::vector<ULONG> received;      // messages the window procedure saw
std::vector<USHORT> commands;     // the ids of the WM_COMMANDs among them
PFNWP frameProcedure;
bool trackOnDrag;                 // answer WM_BEGINDRAG with an interactive move
HWND hwndMenu;                    // the popup menu that WM_USER + 2 opens at the pointer
bool hideOnUserMessage;           // answer WM_USER + 1 by hiding the window
std::atomic<int> lastMoveX{-1};   // x of the last WM_MOUSEMOVE, in window coordinates

MRESULT recordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_SINGLESELECT || msg == WM_CONTEXTMENU || msg == WM_BEGINDRAG || msg >= WM_USER) {
        std::lock_guard<std::mutex> g(lock);
        received.push_back(msg);
    }
    if (msg == WM_MOUSEMOVE) lastMoveX = SHORT1FROMMP(mp1);
    if (msg == WM_USER + 1 && hideOnUserMessage) WinShowWindow(hwnd, FALSE);
    if (msg == WM_USER + 2) {
        POINTL ptl;
        WinQueryPointerPos(HWND_DESKTOP, &ptl);
        WinPopupMenu(HWND_DESKTOP, hwnd, hwndMenu, ptl.x, ptl.y, 0,
                     PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
    }
    if (msg == WM_COMMAND) {
        std::lock_guard<std::mutex> g(lock);
        received.push_back(msg);
        commands.push_back(SHORT1FROMMP(mp1));
        return 0;
    }
    if (msg == WM_BEGINDRAG && trackOnDrag) {
        WinSendMsg(hwnd, WM_TRACKFRAME, MPFROMLONG(TF_MOVE | TF_SETPOINTERPOS), 0);
        return 0;
    }
    return frameProcedure(hwnd, msg, mp1, mp2);
}

int count(ULONG msg)
{
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (ULONG m : received) n += m == msg;
    return n;
}

// Waits up to 10 s for done() to hold.
template <typename Done>
bool waitUntil(Done done)
{
    for (int i = 0; i < 1000; i++) {
        if (done()) return true;
        DosSleep(10);
    }
    return false;
}

// Waits up to 10 s for the window procedure to have seen n of msg.
bool waitFor(ULONG msg, int n)
{
    return waitUntil([&] { return count(msg) >= n; });
}

// The first window of that title, once it is visible.
std::string findWindow(const std::string &title)
{
    return firstLine("timeout 10 xdotool search --sync --onlyvisible --name '^" + title + "$'");
}

class X11 : public PmTest {
protected:
    void SetUp() override
    {
        PmTest::SetUp();
        received.clear();
        commands.clear();
        lastMoveX = -1;
        trackOnDrag = false;
        hideOnUserMessage = false;
    }
    // An undecorated frame of 80x64 with its lower-left corner at (100, 100).
    HWND showFrame(const char *title)
    {
        FRAMECDATA fcd = {10, FCF_TASKLIST | FCF_ICON, 0, 1};
        HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, title, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, &fcd, nullptr);
        frameProcedure = WinSubclassWindow(hwnd, recordingProc);
        WinSetWindowPos(hwnd, HWND_TOP, 100, 100, 80, 64, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
        return hwnd;
    }
    void runLoop() { runMessageLoop(); }
};

// On a 1024x768 screen the window's lower-left corner (100, 100) is X's
// (100, 667); its middle is X's (140, 636).
TEST_F(X11, ThePointerIsReadFromTheLowerLeftCorner)
{
    xdotool("mousemove 10 20");
    POINTL ptl;
    ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &ptl));
    EXPECT_EQ(ptl.x, 10);
    EXPECT_EQ(ptl.y, 767 - 20);
    SWP desk;
    WinQueryWindowPos(HWND_DESKTOP, &desk);
    EXPECT_EQ(desk.cx, 1024);
    EXPECT_EQ(desk.cy, 768);
}

TEST_F(X11, ClicksBecomeSelectAndContextMenu)
{
    showFrame("x11-clicks");
    std::thread user([] {
        xdotool("search --sync --onlyvisible --name '^x11-clicks$' mousemove 140 636 click 1");
        EXPECT_TRUE(waitFor(WM_SINGLESELECT, 1));
        xdotool("click 3");
        EXPECT_TRUE(waitFor(WM_CONTEXTMENU, 1));
        WinPostMsg(0, WM_QUIT, 0, 0);
    });
    runLoop();
    user.join();
    EXPECT_EQ(count(WM_SINGLESELECT), 1);
    EXPECT_EQ(count(WM_CONTEXTMENU), 1);
    EXPECT_EQ(count(WM_BEGINDRAG), 0);
}

// Without a window manager the layer moves the window itself while button 1
// is held; a drag is no click.
TEST_F(X11, ADragBeginsAMoveThatFollowsThePointerUntilRelease)
{
    HWND hwnd = showFrame("x11-drag");
    trackOnDrag = true;
    std::thread user([] {
        xdotool("search --sync --onlyvisible --name '^x11-drag$' mousemove 140 636 mousedown 1");
        xdotool("mousemove 150 636 sleep 0.1 mousemove 200 600 sleep 0.1 mousemove 340 436 sleep 0.2 mouseup 1");
        EXPECT_TRUE(waitFor(WM_BEGINDRAG, 1));
        DosSleep(200);
        WinPostMsg(0, WM_QUIT, 0, 0);
    });
    runLoop();
    user.join();
    EXPECT_EQ(count(WM_BEGINDRAG), 1);
    EXPECT_EQ(count(WM_SINGLESELECT), 0);
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    // The pointer went 200 right and 200 up from where the drag began.
    EXPECT_EQ(swp.x, 300);
    EXPECT_EQ(swp.y, 300);
}

TEST_F(X11, PostedMessagesAreDispatchedWhileAMessageBoxIsOpen)
{
    HWND hwnd = showFrame("x11-owner");
    const int n = 50;
    std::thread user([hwnd] {
        std::string box = findWindow("box title");
        for (int i = 0; i < n; i++) WinPostMsg(hwnd, WM_USER + 1, MPFROMLONG(i), 0);
        EXPECT_TRUE(waitFor(WM_USER + 1, n));
        xdotool("mousemove --window " + box + " 10 10 sleep 0.1 key Return");
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "絵はどこにいったの？", "box title", 0, MB_OK), MBID_OK);
    user.join();
    EXPECT_EQ(count(WM_USER + 1), n);
}

// The menu's place and size, "WxH+X+Y", while it is on the screen; else "".
// Qt names a popup after the application.
std::string menuGeometry()
{
    std::string id = firstLine("xwininfo -root -children | sed -n 's/^ *\\(0x[0-9a-f]*\\) \"pollnap\": (\"pollnap\".*/\\1/p'");
    if (id.empty() || firstLine("xwininfo -id " + id + " | grep -c IsViewable") != "1") return "";
    return firstLine("xwininfo -id " + id + " | sed -n 's/^ *-geometry //p'");
}

bool waitForMenu(bool shown)
{
    return waitUntil([&] { return menuGeometry().empty() != shown; });
}

// A menu opened while a button is still held (as a menu on a button press
// is): the button's release over an item, even after a move, chooses
// nothing; a press and release inside the menu then chooses the item; and
// Escape closes it without a command.
TEST_F(X11, AMenuChoosesOnlyByAPressAndReleaseInsideIt)
{
    HWND hwnd = showFrame("x11-menu");
    hwndMenu = WinLoadMenu(hwnd, NULLHANDLE, 20);
    ASSERT_NE(hwndMenu, 0u);
    std::string opened, afterRelease;
    std::thread user([&] {
        xdotool("search --sync --onlyvisible --name '^x11-menu$' mousemove 140 636 mousedown 3");
        // X delivers events in order: once the window has seen this move,
        // it has seen the press, and the menu opens with the button held
        // rather than before the press, which would close it again.
        xdotool("mousemove 141 636");
        EXPECT_TRUE(waitUntil([] { return lastMoveX == 41; }));
        WinPostMsg(hwnd, WM_USER + 2, 0, 0);
        EXPECT_TRUE(waitForMenu(true));
        opened = menuGeometry();
        xdotool("mousemove 150 646 sleep 0.1 mousemove 160 650 sleep 0.1 mouseup 3");
        // A menu that wrongly takes the release closes at once; one that is
        // right gives nothing to wait for, so it is given a moment.
        DosSleep(300);
        afterRelease = menuGeometry();
        xdotool("key Escape");
        EXPECT_TRUE(waitForMenu(false));
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_TRUE(commands.empty()) << "the release or Escape chose an item";
        }
        // Opened again, without a button held: a click on its first item,
        // wherever the screen's room put the menu (above the pointer here).
        WinPostMsg(hwnd, WM_USER + 2, 0, 0);
        EXPECT_TRUE(waitForMenu(true));
        int w = 0, h = 0, x = 0, y = 0;
        EXPECT_EQ(sscanf(menuGeometry().c_str(), "%dx%d+%d+%d", &w, &h, &x, &y), 4);
        xdotool("mousemove " + std::to_string(x + 15) + " " + std::to_string(y + 8) + " sleep 0.1 click 1");
        EXPECT_TRUE(waitFor(WM_COMMAND, 1));
        WinPostMsg(0, WM_QUIT, 0, 0);
    });
    runLoop();
    user.join();
    EXPECT_FALSE(opened.empty());
    EXPECT_EQ(afterRelease, opened) << "the menu closed at the release";
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], 26) << "Open mail reader, the first item";
}

}  // namespace

namespace {

// The same tests with a window manager (openbox) on the X server, as on a
// desktop: it keeps the taskbar's list of windows (_NET_CLIENT_LIST).
class WithWindowManager : public X11 {
protected:
    void SetUp() override
    {
        wm = startWindowManager();
        ASSERT_GT(wm, 0);
        X11::SetUp();
    }
    void TearDown() override
    {
        X11::TearDown();
        stopWindowManager(wm);
    }
    pid_t wm = -1;
};

// "Iconic" or "Normal": the window's state as the window manager keeps it.
std::string windowState(const std::string &window)
{
    std::string line = firstLine("xprop -id " + window + " WM_STATE | grep 'window state'");
    return line.substr(line.find_last_of(' ') + 1);
}

bool listedInTaskbar(const std::string &title)
{
    return system(("wmctrl -l | grep -q ' " + title + "$'").c_str()) == 0;
}

// Hidden, the window stays in the taskbar's list, iconified, and the user can
// bring it back from there.
TEST_F(WithWindowManager, AHiddenWindowStaysInTheTaskbarAndComesBackFromIt)
{
    HWND hwnd = showFrame("wm-hide");
    std::string window;
    std::string stateHidden, stateShown;
    bool listedHidden = false;
    std::thread user([&] {
        window = findWindow("wm-hide");
        for (int i = 0; i < 500 && !listedInTaskbar("wm-hide"); i++) DosSleep(10);
        WinPostMsg(hwnd, WM_USER + 1, 0, 0);   // the window procedure hides it
        for (int i = 0; i < 500 && windowState(window) != "Iconic"; i++) DosSleep(10);
        stateHidden = windowState(window);
        listedHidden = listedInTaskbar("wm-hide");
        system("wmctrl -a wm-hide");
        for (int i = 0; i < 500 && windowState(window) != "Normal"; i++) DosSleep(10);
        stateShown = windowState(window);
        WinPostMsg(0, WM_QUIT, 0, 0);
    });
    hideOnUserMessage = true;
    runLoop();
    user.join();
    EXPECT_EQ(stateHidden, "Iconic");
    EXPECT_TRUE(listedHidden);
    EXPECT_EQ(stateShown, "Normal");
}

}  // namespace
