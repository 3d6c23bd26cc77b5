// The hamster window's procedure: what it keeps, what goes on to the frame
// procedure, what it returns, when it wakes the worker and when it repaints.
//
// What reaches the frame procedure is seen by a recording procedure put in
// the place of pfnFrameProc. Wakes are seen on the real worker, started as at
// start-up: the platform counts the posts of its wake event as they happen,
// so a wake, or its absence, shows at once whatever the worker does next.
#include "settings/identity.h"
#include "mailwatch/biff.h"
#include "platform/dos.h"
#include "platform/testing/faults.h"
#include "platform/win.h"
#include "settings/account.h"
#include "tests/support/capture.h"
#include "window/biffwin.h"
#include "window/pictures.h"
#include "window/popup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Seen {
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
};

std::vector<Seen> seen;          // what reached the frame procedure, in order
PFNWP standardFrameProc;         // the real one, behind the recorder
PFNWP biffProc;                  // biffWindowProc, behind the counter
int paints;                      // WM_PAINTs that reached biffWindowProc
int workerWaits;                 // BIFF_WAITs that reached it

// A result no handler of the hamster window gives, to tell it from theirs.
const MRESULT FRAME_RESULT = 0x5A5A;

// Posted to the queue (no window) when a count went up, and by the watchdog.
const ULONG NOTED = WM_USER + 98;
const ULONG GIVE_UP = WM_USER + 99;

// Stands in the place of the standard frame procedure. WM_CLOSE goes on to
// the real one, which ends the message loop; the interactive move does not,
// since no person is there to end it.
MRESULT recordingFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    seen.push_back({msg, mp1, mp2});
    if (msg == WM_CLOSE) return standardFrameProc(hwnd, msg, mp1, mp2);
    return FRAME_RESULT;
}

// Stands in front of biffWindowProc and counts what the queue brings it. Each
// count posts NOTED, so that a loop waiting for one wakes up.
MRESULT countingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) paints++;
    if (msg == BIFF_WAIT) workerWaits++;
    if (msg == WM_PAINT || msg == BIFF_WAIT) WinPostMsg(NULLHANDLE, NOTED, 0, 0);
    return biffProc(hwnd, msg, mp1, mp2);
}

// Posts GIVE_UP to the queue unless cancelled first: a bound on a wait that
// would otherwise hang a failing test, not a measure of time.
class Watchdog {
public:
    Watchdog() : thread_([this] {
        std::unique_lock<std::mutex> lock(m_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; }))
            WinPostMsg(NULLHANDLE, GIVE_UP, 0, 0);
    }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// The window's own diagnostic lines among what was written; the worker
// writes lines of its own at any time.
std::string windowLines(StdoutCapture &out)
{
    std::string lines;
    for (const std::string &line : out.lines())
        if (line.rfind("proc ", 0) == 0) lines += line + "\n";
    return lines;
}

enum Picture { NONE, WAIT, POLL, MAIL, FAIL };

HBITMAP handleOf(Picture p)
{
    switch (p) {
    case WAIT: return pictures.hbmWait;
    case POLL: return pictures.hbmPoll;
    case MAIL: return pictures.hbmMail;
    case FAIL: return pictures.hbmFail;
    default: return 0;
    }
}

class BiffWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        initIdentity("/opt/test/pollnap");
        paints = workerWaits = 0;
        hab = WinInitialize(0);
        ASSERT_NE(hab, 0u);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_EQ(loadPictures(hab), 1);
        ASSERT_EQ(createBiffWindow(), 1);
        ASSERT_NE(pfnFrameProc, nullptr);
        standardFrameProc = pfnFrameProc;
        pfnFrameProc = recordingFrameProc;
        biffProc = WinSubclassWindow(hwndBiff, countingProc);
        ASSERT_EQ(biffProc, biffWindowProc);
        // A worker that sleeps an hour between checks, and whose checks fail
        // at once: nothing listens on port 1.
        AccountSettings account = {"127.0.0.1:1", "user", "password", 3600};
        storeAccount(&account);
        ASSERT_EQ(biffStart(hwndBiff), 1);
        WinSetWindowPos(hwndBiff, HWND_TOP, 100, 100, 80, 64, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
        // The first showing paints, and the worker says it sleeps; start
        // from there, so that nothing of the start-up arrives later.
        ASSERT_TRUE(runUntil([] { return paints > 0 && workerWaits > 0; }));
        seen.clear();
        posts = PlatformEventPosts();
    }
    void TearDown() override
    {
        biffStop();
        destroyBiffWindow();
        freePictures();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    // Runs the loop until done() holds, or the watchdog gives up.
    template <class Done>
    bool runUntil(Done done)
    {
        Watchdog watchdog;
        QMSG qmsg;
        while (!done() && WinGetMsg(hab, &qmsg, 0, 0, 0)) {
            if (qmsg.msg == GIVE_UP) return false;
            WinDispatchMsg(hab, &qmsg);
        }
        return done();
    }
    bool waitForPaint()
    {
        int before = paints;
        return runUntil([before] { return paints > before; });
    }
    // Whether the worker's wake event was posted since the last look.
    bool woken()
    {
        ULONG now = PlatformEventPosts();
        bool posted = now != posts;
        posts = now;
        return posted;
    }
    bool visible()
    {
        SWP swp;
        WinQueryWindowPos(hwndBiff, &swp);
        return (swp.fl & SWP_SHOW) != 0;
    }
    HAB hab = 0;
    HMQ hmq = 0;
    ULONG posts = 0;   // the wake event's posts at the last look
};

struct Case {
    const char *name;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    Picture before;          // the picture shown when the message comes
    MRESULT result;          // what the procedure returns
    bool passedOn;           // the message itself goes on to the frame procedure
    bool wakes;              // the worker is woken
    const char *line;        // the diagnostic line written, "" for none
    Picture after;           // the picture shown afterwards
    bool repaints;           // a paint follows
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const ULONG WM_BUTTON1DOWN = 0x0071;
const ULONG WM_BUTTON2UP = 0x0076;
const MPARAM XY = MPFROM2SHORT(40, 30);

const Case cases[] = {
    // name                        msg              mp1    mp2   before result        passed wakes  line                after repaint
    {"SelectWakesOnWait",          WM_SINGLESELECT, XY,    1,    WAIT, FRAME_RESULT, true,  true,  "",                 WAIT, false},
    {"SelectWakesOnPoll",          WM_SINGLESELECT, XY,    1,    POLL, FRAME_RESULT, true,  true,  "",                 POLL, false},
    {"SelectWakesOnMail",          WM_SINGLESELECT, XY,    1,    MAIL, FRAME_RESULT, true,  true,  "",                 MAIL, false},
    {"SelectWakesOnFail",          WM_SINGLESELECT, XY,    1,    FAIL, FRAME_RESULT, true,  true,  "",                 FAIL, false},
    {"MoveOverMailWakes",          WM_MOUSEMOVE,    XY,    2,    MAIL, FRAME_RESULT, true,  true,  "",                 MAIL, false},
    {"MoveOverWaitDoesNotWake",    WM_MOUSEMOVE,    XY,    2,    WAIT, FRAME_RESULT, true,  false, "",                 WAIT, false},
    {"MoveOverPollDoesNotWake",    WM_MOUSEMOVE,    XY,    2,    POLL, FRAME_RESULT, true,  false, "",                 POLL, false},
    {"MoveOverFailDoesNotWake",    WM_MOUSEMOVE,    XY,    2,    FAIL, FRAME_RESULT, true,  false, "",                 FAIL, false},
    {"ContextMenuKept",            WM_CONTEXTMENU,  XY,    1,    WAIT, 0,            false, false, "",                 WAIT, false},
    {"CommandNotAMenuItem20",      WM_COMMAND,      20,    0,    WAIT, 0,            false, false, "",                 WAIT, false},
    {"CommandNotAMenuItem26",      WM_COMMAND,      26,    0,    WAIT, 0,            false, false, "",                 WAIT, false},
    {"CommandZero",                WM_COMMAND,      0,     0,    WAIT, 0,            false, false, "",                 WAIT, false},
    {"StateWait",                  BIFF_WAIT,       0,     0,    POLL, 0,            false, false, "proc BIFF_WAIT\n", WAIT, true},
    {"StatePoll",                  BIFF_POLL,       0,     0,    WAIT, 0,            false, false, "proc BIFF_POLL\n", POLL, true},
    {"StateMail",                  BIFF_MAIL,       3,     0,    POLL, 0,            false, false, "proc BIFF_MAIL\n", MAIL, true},
    {"StateFail",                  BIFF_FAIL,       0xFFFF, 0,   POLL, 0,            false, false, "proc BIFF_FAIL\n", FAIL, true},
    {"StateMailAgainRepaints",     BIFF_MAIL,       3,     0,    MAIL, 0,            false, false, "proc BIFF_MAIL\n", MAIL, true},
    {"StateWaitAgainRepaints",     BIFF_WAIT,       0,     0,    WAIT, 0,            false, false, "proc BIFF_WAIT\n", WAIT, true},
    {"StateParametersIgnored",     BIFF_POLL,       0xDEAD, 0xBEEF, FAIL, 0,         false, false, "proc BIFF_POLL\n", POLL, true},
    {"RawButtonGoesOn",            WM_BUTTON1DOWN,  XY,    0,    MAIL, FRAME_RESULT, true,  false, "",                 MAIL, false},
    {"RawButton2GoesOn",           WM_BUTTON2UP,    XY,    0,    WAIT, FRAME_RESULT, true,  false, "",                 WAIT, false},
    {"IconGoesOn",                 WM_SETICON,      0,     0,    WAIT, FRAME_RESULT, true,  false, "",                 WAIT, false},
    {"ComeForwardKept",            BIFF_SHOW,       0,     0,    MAIL, 0,            false, false, "proc BIFF_SHOW\n", MAIL, false},
    {"FoldersListedKept",          BIFF_FOLDERS,    0,     0,    MAIL, 0,            false, false, "",                 MAIL, false},
    {"OtherUserMessageGoesOn",     BIFF_FOLDERS + 1, 7,    8,    WAIT, FRAME_RESULT, true,  false, "",                 WAIT, false},
};

class Messages : public BiffWindow, public ::testing::WithParamInterface<Case> {};

TEST_P(Messages, HaveTheirEffectAndResult)
{
    const Case &c = GetParam();
    pictures.hbmCurrent = handleOf(c.before);
    StdoutCapture out;
    MRESULT result = WinSendMsg(hwndBiff, c.msg, c.mp1, c.mp2);
    EXPECT_EQ(result, c.result);
    if (c.passedOn) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].msg, c.msg);
        EXPECT_EQ(seen[0].mp1, c.mp1) << "passed on unchanged";
        EXPECT_EQ(seen[0].mp2, c.mp2) << "passed on unchanged";
    } else {
        EXPECT_TRUE(seen.empty()) << "kept from the frame procedure";
    }
    EXPECT_EQ(woken(), c.wakes);
    EXPECT_EQ(windowLines(out), c.line);
    EXPECT_EQ(pictures.hbmCurrent, handleOf(c.after));
    EXPECT_TRUE(visible());
    if (c.repaints) {
        EXPECT_TRUE(waitForPaint());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Messages, ::testing::ValuesIn(cases),
                         [](const auto &row) { return std::string(row.param.name); });

// A drag and the Move command start the same interactive move: the frame
// procedure gets WM_TRACKFRAME with the move flags, through the window's
// own procedure; the message that asked for it stops there.
struct MoveCase {
    const char *name;
    ULONG msg;
    MPARAM mp1;
};

void PrintTo(const MoveCase &c, std::ostream *os) { *os << c.name; }

const MoveCase moveCases[] = {
    {"Drag", WM_BEGINDRAG, MPFROM2SHORT(40, 30)},
    {"MoveCommand", WM_COMMAND, IDM_MOVE},
};

class Moves : public BiffWindow, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, TrackTheFrame)
{
    MRESULT result = WinSendMsg(hwndBiff, GetParam().msg, GetParam().mp1, 0);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].msg, ULONG(WM_TRACKFRAME));
    EXPECT_EQ(seen[0].mp1, MPARAM(0x001F));
    EXPECT_EQ(seen[0].mp2, MPARAM(0));
    EXPECT_FALSE(woken());
}

INSTANTIATE_TEST_SUITE_P(Table, Moves, ::testing::ValuesIn(moveCases),
                         [](const auto &row) { return std::string(row.param.name); });

// Exit closes only after its own message: the close is posted, goes through
// the window's procedure on to the frame's, and that ends the loop.
TEST_F(BiffWindow, ExitPostsTheCloseThatEndsTheLoop)
{
    EXPECT_EQ(WinSendMsg(hwndBiff, WM_COMMAND, IDM_EXIT, 0), 0u);
    EXPECT_TRUE(seen.empty()) << "posted, not sent";
    Watchdog watchdog;
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
        if (qmsg.msg == GIVE_UP) break;
        WinDispatchMsg(hab, &qmsg);
    }
    EXPECT_EQ(qmsg.msg, ULONG(WM_QUIT));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().msg, ULONG(WM_CLOSE));
}

// Hide only hides: the state messages still change the picture, which is
// drawn when the window is next shown. The command id is mp1's low word only.
TEST_F(BiffWindow, HideKeepsFollowingTheState)
{
    EXPECT_EQ(WinSendMsg(hwndBiff, WM_COMMAND, MPFROM2SHORT(IDM_HIDE, 0x7777), 0), 0u);
    EXPECT_FALSE(visible());
    EXPECT_TRUE(seen.empty());
    StdoutCapture out;
    EXPECT_EQ(WinSendMsg(hwndBiff, BIFF_MAIL, 1, 0), 0u);
    EXPECT_EQ(windowLines(out), "proc BIFF_MAIL\n");
    EXPECT_EQ(pictures.hbmCurrent, pictures.hbmMail);
    WinShowWindow(hwndBiff, TRUE);
    EXPECT_TRUE(waitForPaint());
}

// Another start on the same profile brings a hidden hamster back.
TEST_F(BiffWindow, AHiddenWindowComesForwardWhenAsked)
{
    WinSendMsg(hwndBiff, WM_COMMAND, MPFROMSHORT(IDM_HIDE), 0);
    ASSERT_FALSE(visible());
    EXPECT_TRUE(WinPostMsg(hwndBiff, BIFF_SHOW, 0, 0));
    EXPECT_TRUE(runUntil([this] { return visible(); }));
    EXPECT_FALSE(woken());
}

// A paint asked for directly draws and stops at the window.
TEST_F(BiffWindow, PaintIsKept)
{
    EXPECT_EQ(WinSendMsg(hwndBiff, WM_PAINT, 0, 0), 0u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(BiffWindow, DestroyTwiceDestroysOnce)
{
    HWND old = hwndBiff;
    destroyBiffWindow();
    EXPECT_EQ(hwndBiff, 0u);
    EXPECT_EQ(WinSendMsg(old, WM_USER + 7, 0, 0), 0u) << "the window is gone";
    destroyBiffWindow();
    EXPECT_EQ(hwndBiff, 0u);
}

// The window is made hidden and without size, titled with the program's name.
TEST(BiffWindowCreate, HiddenAndWithoutSize)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_EQ(createBiffWindow(), 1);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwndBiff, &swp));
    EXPECT_EQ(swp.fl & SWP_SHOW, 0u);
    EXPECT_EQ(swp.cx, 0);
    EXPECT_EQ(swp.cy, 0);
    destroyBiffWindow();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

TEST(BiffWindowCreate, FailedCreationLeavesNoWindow)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    PlatformSetFault("WinCreateWindow");
    EXPECT_EQ(createBiffWindow(), 0);
    EXPECT_EQ(hwndBiff, 0u);
    EXPECT_EQ(pfnFrameProc, nullptr) << "nothing subclassed";
    destroyBiffWindow();
    EXPECT_EQ(hwndBiff, 0u);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

}  // namespace
