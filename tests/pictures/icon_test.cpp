// The program icon: read from its resource into a 40x40 icon whose mask
// makes the corners transparent, with the colours of its colour bitmap.
#include "platform/faults.h"
#include "platform/gpi.h"
#include "platform/internal.h"
#include "platform/win.h"
#include "tests/pictures/files.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

TEST(Icon, LoadsAtFortyByFortyWithTransparentCorners)
{
    WinInitialize(0);
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1);
    ASSERT_NE(hptr, 0u);
    QIcon icon = platform::iconOf(hptr);
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(40, 40)));
    QImage image = icon.pixmap(40, 40).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(40, 40));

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
    for (const Spot &s : spots) EXPECT_EQ(qAlpha(image.pixel(s.x, s.y)), s.alpha) << s.x << "," << s.y;
}

// Every pixel as the file says: transparent where the AND mask (the rows
// stored last) is 1, otherwise the colour table's entry for its index.
TEST(Icon, PixelsFollowTheMaskAndTheColourTable)
{
    WinInitialize(0);
    Bytes file = readResourceFile("pollnap.ico");
    ASSERT_EQ(file.size(), 3066u);
    QImage image = platform::iconOf(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 1))
                       .pixmap(40, 40).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(40, 40));
    int wrong = 0, transparent = 0;
    for (int y = 0; y < 40; y++) {
        int row = 39 - y;
        for (int x = 0; x < 40; x++) {
            bool andBit = (file[826 + (40 + row) * 8 + x / 8] >> (7 - x % 8)) & 1;
            uint32_t entry = 58 + 3 * file[1466 + row * 40 + x];
            QRgb want = andBit ? qRgba(0, 0, 0, 0)
                               : qRgb(file[entry + 2], file[entry + 1], file[entry]);
            QRgb got = image.pixel(x, y);
            if (andBit ? qAlpha(got) != 0 : got != want) wrong++;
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
    EXPECT_TRUE(platform::iconOf(0).isNull());
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 2), 0u);
}

// A bitmap is no icon, and the reader says so rather than inventing one.
TEST(Icon, ABitmapResourceIsNoIcon)
{
    HAB hab = WinInitialize(0);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0x1234, 1), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
    EXPECT_TRUE(platform::iconOf(0xDEAD).isNull());
}

}  // namespace
