// The message queue and frame windows on the offscreen platform.
#include "platform/dos.h"
#include "platform/testing/faults.h"
#include "platform/win.h"
#include "tests/support/pm.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One recorded message; mp2 is not kept.
struct Received {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
};
std::vector<Received> received;   // what the recording procedure saw, in order
// Set by makeFrame from what WinSubclassWindow returns, and shared by all frames of a test.
PFNWP frameProcedure;             // the standard frame procedure behind it

// Records only WM_CLOSE and the messages from WM_USER up, so those the platform sends for its own
// ends do not upset the counts. Everything is passed on, so the frame still behaves as a standard
// one. There is no lock: the tests read the list after the loop has ended.
MRESULT recordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg >= WM_USER || msg == WM_CLOSE) received.push_back({hwnd, msg, mp1});
    return frameProcedure(hwnd, msg, mp1, mp2);
}

class Queue : public PmTest {
protected:
    void SetUp() override
    {
        PmTest::SetUp();
        // The list is global and would otherwise carry over the messages of the test before.
        received.clear();
    }
    // Every frame is destroyed before the platform goes down, so the leak
    // checker sees only what the platform itself keeps.
    void TearDown() override
    {
        for (HWND hwnd : frames) WinDestroyWindow(hwnd);
        PmTest::TearDown();
    }
    // Creates a frame without size or position and puts recordingProc in front of its procedure.
    // The handle is kept for TearDown even when it is 0, since destroying a null handle merely
    // returns false.
    HWND makeFrame()
    {
        FRAMECDATA fcd = {10, FCF_TASKLIST, 0, 0};
        HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "test", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, &fcd, nullptr);
        frameProcedure = WinSubclassWindow(hwnd, recordingProc);
        frames.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> frames;   // made by makeFrame; destroying one twice is harmless
    int runLoop() { return runMessageLoop(); }
};

TEST_F(Queue, PostsFromAnotherThreadArriveCompleteAndInOrder)
{
    HWND hwnd = makeFrame();
    const int count = 20000;
    std::thread poster([hwnd] {
        // The message number cycles with i, so a message paired with another's parameter would
        // show: post 5 is WM_USER + 2 with mp1 5.
        for (int i = 0; i < count; i++) WinPostMsg(hwnd, WM_USER + 1 + (i % 4), MPFROMLONG(i), 0);
        // Posted last and by the same thread, so a queue that keeps order delivers all the others
        // before the loop ends.
        WinPostMsg(0, WM_QUIT, 0, 0);
    });
    runLoop();
    poster.join();
    // Must be an ASSERT, because the loop below indexes the list up to count.
    ASSERT_EQ(received.size(), size_t(count));
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(LONGFROMMP(received[i].mp1), ULONG(i));
        ASSERT_EQ(received[i].msg, ULONG(WM_USER + 1 + (i % 4)));
    }
}

TEST_F(Queue, MessagesPostedBeforeTheLoopAreKeptInOrderUntilQuit)
{
    HWND hwnd = makeFrame();
    WinPostMsg(hwnd, WM_USER, 1, 0);
    WinPostMsg(0, WM_QUIT, 0, 0);
    // Comes after the quit, so it must not reach the window: only the message with mp1 1 is
    // recorded.
    WinPostMsg(hwnd, WM_USER, 2, 0);
    EXPECT_EQ(runLoop(), 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mp1, MPARAM(1));
}

TEST_F(Queue, CloseOnAFrameEndsTheLoopThroughTheStandardProcedure)
{
    HWND hwnd = makeFrame();
    // No WM_QUIT is posted here. The loop ends only because recordingProc passes WM_CLOSE on to
    // the standard procedure.
    WinPostMsg(hwnd, WM_CLOSE, 0, 0);
    runLoop();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].msg, ULONG(WM_CLOSE));
}

TEST_F(Queue, APostToADestroyedWindowIsHarmless)
{
    HWND hwnd = makeFrame();
    // Accepted while the window lives but still queued when it is destroyed; the loop must drop
    // it. The second post is refused at once.
    WinPostMsg(hwnd, WM_USER, 1, 0);
    WinDestroyWindow(hwnd);
    EXPECT_FALSE(WinPostMsg(hwnd, WM_USER, 2, 0));
    WinPostMsg(0, WM_QUIT, 0, 0);
    runLoop();
    EXPECT_TRUE(received.empty());
}

TEST_F(Queue, StaleAndNullHandlesFailWithoutHarm)
{
    HWND hwnd = makeFrame();
    WinDestroyWindow(hwnd);
    // A null handle, one just destroyed, and a large number that makeFrame did not return.
    for (HWND h : {HWND(0), hwnd, HWND(0x7fffffff)}) {
        SWP swp;
        EXPECT_FALSE(WinShowWindow(h, TRUE));
        EXPECT_FALSE(WinSetWindowPos(h, HWND_TOP, 0, 0, 10, 10, SWP_SIZE | SWP_SHOW));
        EXPECT_FALSE(WinQueryWindowPos(h, &swp));
        // recordingProc records WM_CLOSE, so the empty list at the end also shows that this never
        // reached a window.
        EXPECT_EQ(WinSendMsg(h, WM_CLOSE, 0, 0), MRESULT(0));
        EXPECT_FALSE(WinDestroyWindow(h));
        EXPECT_EQ(WinSubclassWindow(h, recordingProc), nullptr);
        EXPECT_FALSE(WinInvalidateRect(h, nullptr, FALSE));
        EXPECT_EQ(WinBeginPaint(h, 0, nullptr), HPS(0));
    }
    EXPECT_TRUE(received.empty());
}

TEST_F(Queue, NoPostWithoutAQueue)
{
    WinDestroyMsgQueue(hmq);
    EXPECT_FALSE(WinPostMsg(0, WM_QUIT, 0, 0));
    // The fixture's hmq named the queue just destroyed, so it gets a live one again before
    // TearDown.
    hmq = WinCreateMsgQueue(hab, 0);
    EXPECT_NE(hmq, 0u);
}

// Positions are the lower-left corner from the bottom of the desktop.
TEST_F(Queue, WindowPositionRoundTripsInDesktopCoordinates)
{
    HWND hwnd = makeFrame();
    SWP desk;
    ASSERT_TRUE(WinQueryWindowPos(HWND_DESKTOP, &desk));
    EXPECT_GT(desk.cx, 0);
    EXPECT_GT(desk.cy, 0);
    ASSERT_TRUE(WinSetWindowPos(hwnd, HWND_TOP, 100, 50, 80, 64, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW));
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwnd, &swp));
    EXPECT_EQ(swp.x, 100);
    EXPECT_EQ(swp.y, 50);
    EXPECT_EQ(swp.cx, 80);
    EXPECT_EQ(swp.cy, 64);
    // A new size keeps the lower-left corner where it was.
    WinSetWindowPos(hwnd, 0, 0, 0, 40, 30, SWP_SIZE);
    WinQueryWindowPos(hwnd, &swp);
    EXPECT_EQ(swp.x, 100);
    // The zeros given as position are ignored without SWP_MOVE. The height went from 64 to 30, so
    // the top edge came down from 114 to 80 while y stays 50.
    EXPECT_EQ(swp.y, 50);
    EXPECT_EQ(swp.cy, 30);
}

TEST_F(Queue, WindowCreationCanBeMadeToFail)
{
    PlatformSetFault("WinCreateWindow");
    FRAMECDATA fcd = {10, FCF_TASKLIST, 0, 0};
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, WC_FRAME, "t", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, &fcd, nullptr), 0u);
    // Without this the fault could still hold for makeFrame, which shows that creation works again
    // afterwards.
    PlatformClearFaults();
    EXPECT_NE(makeFrame(), 0u);
}

TEST(Faults, TheEnvironmentNamesOperationsAndIds)
{
    // A semicolon separates the entries. A bare name fails the operation, while one with a number
    // fails only that id: 12 here, not 11.
    setenv("PLATFORM_FAULTS", "WinCreateWindow;resource=12", 1);
    EXPECT_TRUE(PlatformFault("WinCreateWindow", 0));
    EXPECT_TRUE(PlatformFault("resource", 12));
    EXPECT_FALSE(PlatformFault("resource", 11));
    EXPECT_FALSE(PlatformFault("beginThread", 0));
}

}  // namespace
