// Where the placement options put the hamster window, on a desktop of 1024 by
// 768 with the pointer at a known place and the real 80 by 64 pictures.
#include "platform/testing/faults.h"
#include "platform/win.h"
#include "window/placement.h"
#include "app/options.h"
#include "tests/support/pm.h"
#include "window/biffwin.h"
#include "window/pictures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Positions count from the desktop's lower-left corner, with y growing upwards. Flush right is
// therefore 1024 - 80 = 944 and flush top 768 - 64 = 704.
struct Case {
    const char *name;
    std::vector<std::string> args;   // after the program's own name
    POINTL pointer;                  // where the pointer is
    POINTL expected;                 // the window's lower-left corner afterwards
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Both values differ from the edge positions 0, 944 and 704, so a row with one option also shows
// that the other axis still follows the pointer.
const POINTL mid = {500, 400};

// The picture is 80 by 64: the highest places on this desktop are x 944, y 704.
const Case cases[] = {
    {"NoOptionsPutsTheCornerOnThePointer", {}, mid, {500, 400}},
    {"NoOptionsPullsBackFromTheRightAndTop", {}, {1000, 760}, {944, 704}},
    {"RightEdge", {"-r"}, mid, {944, 400}},
    {"TopEdge", {"-t"}, mid, {500, 704}},
    {"LeftEdgeKeepsThePointersY", {"-l"}, mid, {0, 400}},
    {"BottomEdgeKeepsThePointersX", {"-b"}, mid, {500, 0}},
    {"TopRight", {"-tr"}, mid, {944, 704}},
    {"RightTop", {"-rt"}, mid, {944, 704}},
    {"BottomLeft", {"-bl"}, mid, {0, 0}},
    {"LeftBottom", {"-lb"}, mid, {0, 0}},
    {"BottomRight", {"-br"}, mid, {944, 0}},
    {"TopLeft", {"-tl"}, mid, {0, 704}},
    {"EitherCase", {"-TR"}, mid, {944, 704}},
    {"OtherSecondLetterIgnored", {"-lz"}, mid, {0, 400}},
    {"OnlyTheThirdCharacterCounts", {"-top"}, mid, {500, 704}},
    {"LeftWord", {"-left"}, mid, {0, 400}},
    {"RightWord", {"-right"}, mid, {944, 400}},
    {"BottomWord", {"-bottom"}, mid, {500, 0}},
    {"XandYSeparate", {"-x", "100", "-y", "200"}, mid, {100, 200}},
    {"XandYAttached", {"-x100", "-y200"}, mid, {100, 200}},
    {"XandYUpperCase", {"-X", "100", "-Y", "200"}, mid, {100, 200}},
    {"XLastWithNothingAttached", {"-x"}, mid, {500, 400}},
    {"NegativeXEndsAtZero", {"-x", "-50"}, mid, {0, 400}},
    {"XBeyondTheDesktopEndsFlushRight", {"-x", "5000"}, mid, {944, 400}},
    {"XWithoutDigitsIsZero", {"-x", "abc"}, mid, {0, 400}},
    {"XConsumesAnOptionAsItsValue", {"-x", "-t"}, mid, {0, 400}},
    {"XSkipsSpaceTakesSignIgnoresTheRest", {"-x", " +7z"}, mid, {7, 400}},
    {"LeftThenXGivesX", {"-l", "-x", "100"}, mid, {100, 400}},
    {"XThenLeftGivesLeft", {"-x", "100", "-l"}, mid, {0, 400}},
    {"HugeYStopsAtTheTop", {"-y", "99999999999"}, mid, {500, 704}},
    {"HugeNegativeXStopsAtZero", {"-x", "-99999999999"}, mid, {0, 400}},
    {"AccountOptionsPassedOver", {"-h", "127.0.0.1", "-u", "me", "-w", "10"}, mid, {500, 400}},
    {"AccountValueThatLooksLikeAnOptionIsScanned", {"-h", "-t"}, mid, {500, 704}},
    {"LoneDashAndPlainWordsPassedOver", {"-", "x", "t"}, mid, {500, 400}},
};

// The table's rows and the single TEST_F share this fixture. The latter has no row, so the set-up,
// the tear-down and place must not call GetParam.
class Placement : public PmFixture<::testing::TestWithParam<Case>> {
protected:
    void SetUp() override
    {
        PmFixture::SetUp();
        PlatformSetTestDesktop(1024, 768);
        // The pictures are loaded before the window is created, and the tear-down undoes both in
        // reverse. A failed ASSERT here skips the test's body.
        ASSERT_EQ(loadPictures(hab), 1);
        ASSERT_EQ(createBiffWindow(), 1);
    }
    void TearDown() override
    {
        // GoogleTest runs the tear-down even after a failed SetUp, so these calls are also reached
        // when the pictures or the window could not be made.
        destroyBiffWindow();
        freePictures();
        PmFixture::TearDown();
    }
    // placeWindow with the program's name in front of the arguments.
    void place(std::vector<std::string> args)
    {
        // The name has to go in before any pointer is taken, because inserting moves the strings.
        // The vector is a copy, so the row itself stays unchanged.
        args.insert(args.begin(), "pollnap");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        // A null ends argv as it does for main, and args.size() does not count it.
        argv.push_back(nullptr);
        ProgramOptions options;
        readOptions((int)args.size(), argv.data(), &options);
        placeWindow(hwndBiff, &options.placement);
    }
};

TEST_P(Placement, PutsTheWindowWhereTheOptionsSay)
{
    const Case &c = GetParam();
    // The pointer must be set before place, since an axis without an option takes its position
    // from it.
    PlatformSetTestPointer(c.pointer.x, c.pointer.y);
    SWP before;
    ASSERT_TRUE(WinQueryWindowPos(hwndBiff, &before));
    EXPECT_EQ(before.fl & SWP_HIDE, SWP_HIDE) << "hidden until placed";
    place(c.args);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwndBiff, &swp));
    EXPECT_EQ(swp.x, c.expected.x);
    EXPECT_EQ(swp.y, c.expected.y);
    EXPECT_EQ(swp.cx, 80);
    EXPECT_EQ(swp.cy, 64);
    EXPECT_EQ(swp.fl & SWP_SHOW, SWP_SHOW) << "placing shows the window";
}

INSTANTIATE_TEST_SUITE_P(Options, Placement, ::testing::ValuesIn(cases),
                         [](const auto &row) { return std::string(row.param.name); });

// A picture larger than the desktop ends flush with its right and top edges.
TEST_F(Placement, PictureLargerThanTheDesktopEndsAtNegativePositions)
{
    // The desktop shrinks after the window exists, so the expected values hold only if placeWindow
    // uses the size at the time of placing.
    PlatformSetTestDesktop(60, 50);
    PlatformSetTestPointer(10, 10);
    place({});
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwndBiff, &swp));
    // The pointer's 10 lies beyond the highest places, -20 and -14, so both axes are pulled back.
    // The limit at zero gives way here: applied last, it would put the window at 0.
    EXPECT_EQ(swp.x, 60 - 80);
    EXPECT_EQ(swp.y, 50 - 64);
}

}  // namespace
