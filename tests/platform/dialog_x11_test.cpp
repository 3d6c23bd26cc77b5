// Dialogs on a real X server, worked with real keys from xdotool: Enter
// presses the default button, Escape and the window manager's close cancel,
// Tab walks the controls in their template order, the owner is blocked.
// xdotool plays the user from a second thread while the dialog runs on the
// main thread.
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

std::mutex lock;                   // guards what the procedure records
std::vector<ULONG> commands;       // command ids of WM_COMMAND, in order
std::vector<std::string> fields;   // the entry fields' texts when Save was pressed
std::atomic<HWND> running{0};      // the dialog while it runs
#define WM_GIVE_UP (WM_USER + 9)   // ends the dialog with 0 when the keys did not

std::string itemText(HWND hwnd, ULONG id)
{
    char buf[128];
    WinQueryDlgItemText(hwnd, id, sizeof buf, buf);
    return buf;
}

// Save reads the fields and closes the dialog; everything else is left to
// the default procedure.
MRESULT recordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) running = hwnd;
    if (msg == WM_GIVE_UP) {
        WinDismissDlg(hwnd, 0);
        return 0;
    }
    if (msg == WM_COMMAND) {
        std::lock_guard<std::mutex> g(lock);
        commands.push_back(SHORT1FROMMP(mp1));
        if (SHORT1FROMMP(mp1) == 31) {
            fields = {itemText(hwnd, 32), itemText(hwnd, 33), itemText(hwnd, 34)};
            WinDismissDlg(hwnd, 31);
            return 0;
        }
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Waits until the setup dialog is on the screen and puts the pointer in
// it; false when it was not there within 30 s or the dialog ended first.
// (xdotool's own --sync would wait for ever.)
bool pointIntoDialog(const std::atomic<bool> &ended)
{
    for (int i = 0; i < 300 && !ended; i++) {
        if (system("xdotool search --onlyvisible --name '^Check Mail - setup$' "
                   "mousemove --window %1 20 20 >/dev/null 2>&1") == 0)
            return true;
        DosSleep(100);
    }
    return false;
}

class DialogX11 : public PmTest {
protected:
    void SetUp() override
    {
        PmTest::SetUp();
        commands.clear();
        fields.clear();
    }
    // Runs the setup dialog while the user, once it is on the screen with
    // the pointer in it (so that it has the keyboard), runs each command in
    // turn. A dialog that is not on the screen within 30 s, or that the keys
    // did not end within 10 s, is ended with 0.
    ULONG runSetup(const std::vector<std::string> &keys, HWND owner = NULLHANDLE)
    {
        running = 0;
        std::atomic<bool> ended{false};
        std::thread user([&keys, &ended] {
            if (pointIntoDialog(ended)) {
                for (const std::string &k : keys) EXPECT_EQ(system((k + " >/dev/null").c_str()), 0) << k;
                for (int i = 0; i < 1000 && !ended; i++) DosSleep(10);
            } else if (!ended) {
                ADD_FAILURE() << "the dialog did not come on the screen; its windows:\n"
                              << firstLine("xwininfo -root -tree | grep -c 'Check Mail - setup'") << " named, "
                              << firstLine("xdotool search --name '^Check Mail - setup$' | wc -l") << " found, "
                              << firstLine("wmctrl -l | grep -c 'Check Mail - setup'") << " managed";
            }
            if (!ended) WinPostMsg(running, WM_GIVE_UP, 0, 0);
        });
        ULONG result = WinDlgBox(HWND_DESKTOP, owner, recordingProc, NULLHANDLE, 30, nullptr);
        ended = true;
        user.join();
        return result;
    }
};

TEST_F(DialogX11, EnterPressesTheDefaultButton)
{
    EXPECT_EQ(runSetup({"xdotool key Return"}), ULONG(DID_OK));
    EXPECT_EQ(commands, std::vector<ULONG>{DID_OK});
}

TEST_F(DialogX11, EscapeCancels)
{
    EXPECT_EQ(runSetup({"xdotool key Escape"}), ULONG(DID_CANCEL));
    EXPECT_EQ(commands, std::vector<ULONG>{DID_CANCEL});
}

// The focus starts in the server field; Tab goes on through user,
// password, interval, OK and Cancel to Save, where Enter presses Save.
TEST_F(DialogX11, TabWalksTheControlsInTemplateOrder)
{
    EXPECT_EQ(runSetup({"xdotool type host", "xdotool key Tab", "xdotool type me", "xdotool key Tab",
                        "xdotool type secret", "xdotool key Tab Tab Tab Tab Return"}),
              31u);
    EXPECT_EQ(commands, std::vector<ULONG>{31});
    EXPECT_EQ(fields, (std::vector<std::string>{"host", "me", "secret"}));
}

std::atomic<int> selects{0};       // clicks the owner window took

MRESULT ownerProc(HWND, ULONG msg, MPARAM, MPARAM)
{
    if (msg == WM_SINGLESELECT && ++selects == 1) WinPostMsg(0, WM_QUIT, 0, 0);
    return 0;
}

// With a window manager, as on a desktop, its close button on the dialog's
// title bar cancels the dialog through the procedure.
TEST_F(DialogX11, TheWindowManagersCloseCancels)
{
    pid_t wm = startWindowManager();
    ASSERT_GT(wm, 0);
    // wmctrl closes only a window the window manager has taken on.
    EXPECT_EQ(runSetup({"for i in $(seq 100); do wmctrl -l | grep -q 'Check Mail - setup' && break; sleep 0.1; done; "
                        "wmctrl -c 'Check Mail - setup'"}),
              ULONG(DID_CANCEL));
    EXPECT_EQ(commands, std::vector<ULONG>{DID_CANCEL});
    stopWindowManager(wm);
}

// A click on the owner while its dialog runs goes nowhere; once the dialog
// has ended, the owner takes clicks again. X delivers the click before the
// Escape that ends the dialog, so the click has been dealt with by then. A
// click into the dialog gives it the keyboard back for the Escape.
TEST_F(DialogX11, TheOwnerTakesNoClicksWhileItsDialogRuns)
{
    // 80x64 at (600, 400): X's (600, 304), its middle at X's (640, 336).
    FRAMECDATA fcd = {10, FCF_TASKLIST, 0, 0};
    HWND owner = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "owner", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, &fcd, nullptr);
    WinSubclassWindow(owner, ownerProc);
    WinSetWindowPos(owner, HWND_TOP, 600, 400, 80, 64, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
    selects = 0;
    EXPECT_EQ(runSetup({"timeout 20 xdotool search --sync --onlyvisible --name '^owner$' mousemove 640 336 click 1",
                        "timeout 20 xdotool search --sync --onlyvisible --name '^Check Mail - setup$' mousemove --window %1 20 20 click 1 "
                        "key Escape"},
                       owner),
              ULONG(DID_CANCEL));
    EXPECT_EQ(selects, 0);
    std::thread user([] { xdotool("mousemove 640 336 click 1"); });
    runMessageLoop();
    user.join();
    EXPECT_EQ(selects, 1);
    WinDestroyWindow(owner);
}

}  // namespace
