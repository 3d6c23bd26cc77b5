// The program icon: read from its resource into a 40x40 icon whose mask
// makes the corners transparent, with the colours of its colour bitmap.
#include "platform/testing/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"
#include "tests/pictures/files.h"
#include "tests/pictures/paint.h"

#include <gtest/gtest.h>

namespace {

TEST(Icon, LoadsAtFortyByFortyWithTransparentCorners)
{
    WinInitialize(0);
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1);
    ASSERT_NE(hptr, 0u);
    Pixels image = pointerPixels(hptr, 40, 40);
    ASSERT_FALSE(image.isNull());

    struct Spot {
        int x, y;            // downwards from the top-left
        int alpha;
    } spots[] = {
        {0, 0, 0}, {39, 0, 0}, {0, 39, 0}, {39, 39, 0},
        {20, 3, 0},          // between the ears
        {9, 11, 255},        // an ear
        {20, 20, 255},       // the face
        {20, 36, 255},       // the chin
    };
    for (const Spot &s : spots) EXPECT_EQ(int(image.pixel(s.x, s.y) >> 24), s.alpha) << s.x << "," << s.y;
}

// Every pixel as the file says: transparent where the AND mask (the rows
// stored last) is 1, otherwise the colour table's entry for its index.
TEST(Icon, PixelsFollowTheMaskAndTheColourTable)
{
    WinInitialize(0);
    Bytes file = readResourceFile("pollnap.ico");
    ASSERT_EQ(file.size(), 3066u);
    Pixels image = pointerPixels(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1), 40, 40);
    ASSERT_FALSE(image.isNull());
    int wrong = 0, transparent = 0;
    for (int y = 0; y < 40; y++) {
        int row = 39 - y;
        for (int x = 0; x < 40; x++) {
            bool andBit = (file[826 + (40 + row) * 8 + x / 8] >> (7 - x % 8)) & 1;
            uint32_t entry = 58 + 3 * file[1466 + row * 40 + x];
            ULONG want = 0xFF000000u | file[entry + 2] << 16 | file[entry + 1] << 8 | file[entry];
            ULONG got = image.pixel(x, y);
            if (andBit ? (got >> 24) != 0 : got != want) wrong++;
            transparent += andBit;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(transparent, 100);          // the mask is not empty
}

TEST(Icon, AMissingIconIsNoIcon)
{
    HAB hab = WinInitialize(0);
    PlatformSetFault("resource", 1);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
    EXPECT_TRUE(pointerPixels(0, 40, 40).isNull());
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 2), 0u);
}

// Every load is an icon of its own until it is destroyed; a destroyed or
// unknown handle is no icon.
TEST(Icon, DestroyedIconIsGoneAndTheOtherStays)
{
    WinInitialize(0);
    HPOINTER first = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1);
    HPOINTER second = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_TRUE(WinDestroyPointer(first));
    EXPECT_TRUE(pointerPixels(first, 40, 40).isNull());
    EXPECT_FALSE(pointerPixels(second, 40, 40).isNull());
    EXPECT_FALSE(WinDestroyPointer(first));
    EXPECT_FALSE(WinDestroyPointer(0));
    EXPECT_TRUE(WinDestroyPointer(second));
}

// A bitmap is no icon, and the reader says so rather than inventing one.
TEST(Icon, ABitmapResourceIsNoIcon)
{
    HAB hab = WinInitialize(0);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0x1234, 1), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
    EXPECT_TRUE(pointerPixels(0xDEAD, 40, 40).isNull());
}

}  // namespace
