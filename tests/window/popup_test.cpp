// Dialog placement near the pointer, and the popup menu's loading.
#include "platform/faults.h"
#include "platform/win.h"
#include "tests/support/capture.h"
#include "tests/support/pm.h"
#include "window/biffwin.h"
#include "window/pictures.h"
#include "window/popup.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

class Popup : public PmTest {
protected:
    void SetUp() override
    {
        PmTest::SetUp();
        PlatformSetTestDesktop(1024, 768);
    }
    void TearDown() override
    {
        // Runs for the dialog tests too, which make neither the hamster window nor the pictures,
        // so both calls must accept that there is nothing to release.
        destroyBiffWindow();
        freePictures();
        PmTest::TearDown();
    }
};

struct NearCase {
    const char *name;
    SIZEL desktop;
    SIZEL window;
    POINTL pointer;
    // The pointer less a tenth of the width and four fifths of the height: 500 - 36 = 464 and 400
    // - 120 = 280. Results below 0 are raised to 0 first, then pulled back to the desktop's size
    // less the window's. A height of 900 thus goes from -320 to 0 and then to 768 - 900 = -132.
    POINTL expected;   // the window's lower-left corner afterwards
};

void PrintTo(const NearCase &c, std::ostream *os) { *os << c.name; }

const NearCase nearCases[] = {
    {"PointerATenthInAndAFifthDown", {1024, 768}, {360, 150}, {500, 400}, {464, 280}},
    {"RaisedToTheLowerLeftCorner", {1024, 768}, {360, 150}, {10, 50}, {0, 0}},
    {"PulledBackFromTheRightAndTop", {1024, 768}, {360, 150}, {1000, 760}, {664, 618}},
    {"DivisionsTruncate", {1024, 768}, {365, 151}, {500, 400}, {464, 280}},
    {"WiderThanTheDesktopEndsFlushRight", {1024, 768}, {1100, 150}, {500, 400}, {-76, 280}},
    {"TallerThanTheDesktopEndsFlushTop", {1024, 768}, {360, 900}, {500, 400}, {464, -132}},
    {"RightEdgeExactlyOnTheDesktopsEdgeStays", {1024, 768}, {360, 150}, {700, 400}, {664, 280}},
    {"SmallerDesktop", {640, 480}, {360, 150}, {600, 470}, {280, 330}},
};

class NearPointer : public Popup, public ::testing::WithParamInterface<NearCase> {};

TEST_P(NearPointer, MovesTheDialogAndKeepsItsSize)
{
    const NearCase &c = GetParam();
    // Replaces the desktop that SetUp chose, before the dialog is made and placed.
    PlatformSetTestDesktop(c.desktop.cx, c.desktop.cy);
    PlatformSetTestPointer(c.pointer.x, c.pointer.y);
    FRAMECDATA fcd = {10, FCF_TITLEBAR | FCF_DLGBORDER, 0, 0};
    // It starts at 30, 40, which no case expects on either axis, so a dialog that was not moved
    // would fail.
    HWND dialog = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "dialog", 0, 30, 40, c.window.cx, c.window.cy,
                                  NULLHANDLE, HWND_TOP, 0, &fcd, nullptr);
    ASSERT_NE(dialog, 0u);
    placeNearPointer(dialog);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(dialog, &swp));
    EXPECT_EQ(swp.x, c.expected.x);
    EXPECT_EQ(swp.y, c.expected.y);
    EXPECT_EQ(swp.cx, c.window.cx);
    EXPECT_EQ(swp.cy, c.window.cy);
    WinDestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Cases, NearPointer, ::testing::ValuesIn(nearCases),
                         [](const auto &row) { return std::string(row.param.name); });

// The menu is loaded at the first request and kept: a second request that
// could not load it shows the kept one without a word.
TEST_F(Popup, MenuIsLoadedOnceAndKept)
{
    ASSERT_EQ(loadPictures(hab), 1);
    ASSERT_EQ(createBiffWindow(), 1);
    StdoutCapture out;
    showPopupMenu(hwndBiff);
    // From here on loading the menu fails and would write a line, so the empty output shows that
    // the second request did not load at all.
    PlatformSetFault("resource", IDM_POPUP);
    showPopupMenu(hwndBiff);
    EXPECT_EQ(out.text(), "");
}

// A failed load says so and shows nothing; the next request tries again.
TEST_F(Popup, FailedLoadIsToldAndTriedAgain)
{
    ASSERT_EQ(loadPictures(hab), 1);
    ASSERT_EQ(createBiffWindow(), 1);
    StdoutCapture out;
    PlatformSetFault("resource", IDM_POPUP);
    // This relies on no menu being kept from an earlier test; with one at hand nothing would be
    // loaded and no line written.
    showPopupMenu(hwndBiff);
    EXPECT_EQ(out.text(), "failed to load popup menu\n");
    PlatformClearFaults();
    showPopupMenu(hwndBiff);
    // The capture keeps all that was written so far, so a second failure would show as a second
    // line.
    EXPECT_EQ(out.text(), "failed to load popup menu\n") << "loaded at the second request";
    // The fault is set again so that a third request which tried to load would give itself away.
    PlatformSetFault("resource", IDM_POPUP);
    showPopupMenu(hwndBiff);
    EXPECT_EQ(out.text(), "failed to load popup menu\n") << "and kept";
}

}  // namespace
