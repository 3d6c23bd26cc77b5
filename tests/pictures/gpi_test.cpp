// Bitmaps loaded from the program's resources, their size, and the block
// transfer that draws them, checked against the files in res/.
#include "platform/testing/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"
#include "tests/pictures/files.h"
#include "tests/pictures/paint.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Gpi, EachPictureLoadsAtItsOwnSize)
{
    // The four ids are the ones loadPictures uses, 10 to 13 for wait, poll, mail and fail.
    HAB hab = WinInitialize(0);
    for (ULONG id : {10u, 11u, 12u, 13u}) {
        HBITMAP hbm = loadBitmap(hab, id);
        ASSERT_NE(hbm, 0u) << id;
        BITMAPINFOHEADER2 info = {};
        // The caller sets cbFix before the query, because it tells the call how many bytes of the
        // record it may fill.
        info.cbFix = 64;
        ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &info)) << id;
        EXPECT_EQ(info.cx, 80u) << id;
        EXPECT_EQ(info.cy, 64u) << id;
        EXPECT_EQ(info.cPlanes, 1u) << id;
        EXPECT_EQ(info.cBitCount, 24u) << id;
        EXPECT_TRUE(GpiDeleteBitmap(hbm));
    }
}

TEST(Gpi, CallsOnMissingThingsFailWithTheirCode)
{
    HAB hab = WinInitialize(0);
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL page = {0, 0};
    HPS hps = GpiCreatePS(hab, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
    ASSERT_NE(hps, 0u);
    // Reading the last error also resets it, so whatever the set-up left cannot be mistaken for
    // the error of a later call.
    WinGetLastError(hab);

    // Three ways of not finding a resource give the same code: an id made to fail by the fault, an
    // id that does not exist, and an existing id asked for under a module handle.
    PlatformSetFault("resource", 11);
    EXPECT_EQ(GpiLoadBitmap(hps, NULLHANDLE, 11, 0, 0), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(GpiLoadBitmap(hps, NULLHANDLE, 99, 0, 0), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(GpiLoadBitmap(hps, 0x1234, 10, 0, 0), 0u);      // only the program's own resources
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);

    EXPECT_TRUE(GpiDestroyPS(hps));
    // Id 10 carries no fault, so the failure here can only come from the destroyed presentation
    // space. Destroying it a second time must fail in the same way.
    EXPECT_EQ(GpiLoadBitmap(hps, NULLHANDLE, 10, 0, 0), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HPS);
    EXPECT_FALSE(GpiDestroyPS(hps));
    EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HPS);

    EXPECT_TRUE(DevCloseDC(hdc));
    // The closed device context is refused when a new presentation space asks for it, and again on
    // a second close.
    EXPECT_EQ(GpiCreatePS(hab, hdc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HDC);
    EXPECT_FALSE(DevCloseDC(hdc));
    EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HDC);
}

// The clean-up calls in loadBitmap succeed after the load has failed. Were a successful call to
// reset the error, the caller could no longer learn why it got no bitmap.
TEST(Gpi, ReleasingLeavesTheLastErrorAlone)
{
    HAB hab = WinInitialize(0);
    PlatformSetFault("resource", 12);
    EXPECT_EQ(loadBitmap(hab, 12), 0u);   // releases its DC and PS after the failed load
    EXPECT_EQ(WinGetLastError(hab), PMERR_RESOURCE_NOT_FOUND);
}

TEST(Gpi, ADeletedBitmapIsGone)
{
    HAB hab = WinInitialize(0);
    HBITMAP hbm = loadBitmap(hab, 10);
    ASSERT_NE(hbm, 0u);
    EXPECT_TRUE(GpiDeleteBitmap(hbm));
    BITMAPINFOHEADER2 info = {};
    info.cbFix = 64;
    EXPECT_FALSE(GpiQueryBitmapInfoHeader(hbm, &info));
    EXPECT_FALSE(GpiDeleteBitmap(hbm));
    EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HBITMAP);
}

// The query fills no more of the record than cbFix allows.
TEST(Gpi, InfoHeaderQueryKeepsToCbFix)
{
    // Sixteen bytes reach just through cBitCount (4 + 4 + 4 + 2 + 2) and 64 is the whole record.
    // The values 12 and 65 lie outside that range on either side.
    struct Case {
        ULONG cbFix;
        BOOL ok;
    } cases[] = {{16, TRUE}, {40, TRUE}, {64, TRUE}, {12, FALSE}, {65, FALSE}};
    HAB hab = WinInitialize(0);
    HBITMAP hbm = loadBitmap(hab, 10);
    for (const Case &c : cases) {
        // The buffer is larger than the 64-byte record, so a write past the record's end also
        // shows up as a changed fill byte.
        unsigned char record[80];
        memset(record, 0xAB, sizeof record);
        auto *info = reinterpret_cast<BITMAPINFOHEADER2 *>(record);
        info->cbFix = c.cbFix;
        EXPECT_EQ(GpiQueryBitmapInfoHeader(hbm, info), c.ok) << c.cbFix;
        // After a refusal only the four bytes of cbFix, written by the test itself, may differ
        // from the fill. After a success the first cbFix bytes may.
        size_t untouched = c.ok ? c.cbFix : 4;
        for (size_t i = untouched; i < sizeof record; i++)
            ASSERT_EQ(record[i], 0xAB) << "cbFix " << c.cbFix << " byte " << i;
        if (c.ok) {
            EXPECT_EQ(info->cx, 80u) << c.cbFix;
        }
    }
}

struct Blit {
    POINTL target;           // lower-left corner in the window
    SIZEL size;
    POINTL source;           // lower-left corner in the picture
};

// A window of 100 by 80 pixels, lower-left origin; the FAIL picture's pixels
// must land exactly in the target rectangle and nowhere else.
TEST(Gpi, BlockTransferCopiesTheSourceRectangleUnscaled)
{
    // The cases are the whole picture at the origin, the whole picture against the far corner (20
    // + 80 = 100, 16 + 64 = 80), a part from inside it, and its top-right pixel alone in the
    // window's top-left corner.
    const Blit cases[] = {
        {{0, 0}, {80, 64}, {0, 0}},
        {{20, 16}, {80, 64}, {0, 0}},
        {{10, 5}, {20, 12}, {40, 30}},
        {{0, 79}, {1, 1}, {79, 63}},
    };
    HAB hab = WinInitialize(0);
    Bytes file = readResourceFile("fail.bmp");
    ASSERT_EQ(file.size(), 15438u);
    HBITMAP hbm = loadBitmap(hab, 13);
    ASSERT_NE(hbm, 0u);
    const int cx = 100, cy = 80;
    for (const Blit &c : cases) {
        // The second point is the target's upper-right corner and lies just outside it. The source
        // gets a single corner, so its size is taken from the target and nothing is scaled.
        POINTL points[3] = {c.target, {c.target.x + c.size.cx, c.target.y + c.size.cy}, c.source};
        LONG result = GPI_ERROR;
        Pixels window = paintedWindow(cx, cy, [&](HPS hps) {
            result = GpiWCBitBlt(hps, hbm, 3, points, ROP_SRCCOPY, BBO_OR);
        });
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(result, GPI_OK);
        // The target's top row in the window's rows, which run downwards.
        int top = cy - (c.target.y + c.size.cy);
        // In the third case top is 80 - (5 + 12) = 63 and sourceTop is 64 - (30 + 12) = 22, so
        // window row 63 is compared with picture row 22.
        int sourceTop = 64 - (c.source.y + c.size.cy);
        // Wrong pixels are counted rather than checked one by one, since a shifted picture would
        // otherwise print thousands of failures.
        int wrong = 0;
        for (int y = 0; y < cy; y++) {
            for (int x = 0; x < cx; x++) {
                int i = x - c.target.x, j = y - top;
                bool inside = i >= 0 && i < c.size.cx && j >= 0 && j < c.size.cy;
                uint32_t want = inside ? picturePixel(file, c.source.x + i, sourceTop + j) : 0;
                // The alpha byte is masked off because picturePixel gives colour only.
                if ((window.pixel(x, y) & 0xFFFFFF) != want) wrong++;
            }
        }
        EXPECT_EQ(wrong, 0) << "target " << c.target.x << "," << c.target.y << " source "
                            << c.source.x << "," << c.source.y;
    }
}

TEST(Gpi, BlockTransferRefusesWhatItCannotDraw)
{
    HAB hab = WinInitialize(0);
    HBITMAP hbm = loadBitmap(hab, 10);
    // These points are valid for the picture, so each refusal below comes from the one argument
    // that is wrong in that call.
    POINTL points[3] = {{0, 0}, {80, 64}, {0, 0}};
    HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
    SIZEL page = {0, 0};
    HPS memory = GpiCreatePS(hab, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
    // A presentation space on a memory device context is no target for the transfer, although
    // loading a bitmap through one works.
    EXPECT_EQ(GpiWCBitBlt(memory, hbm, 3, points, ROP_SRCCOPY, BBO_OR), GPI_ERROR);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HPS);
    paintedWindow(80, 64, [&](HPS hps) {
        EXPECT_EQ(GpiWCBitBlt(hps, 0, 3, points, ROP_SRCCOPY, BBO_OR), GPI_ERROR);
        EXPECT_EQ(WinGetLastError(hab), PMERR_INV_HBITMAP);
        EXPECT_EQ(GpiWCBitBlt(hps, hbm, 2, points, ROP_SRCCOPY, BBO_OR), GPI_ERROR);
        EXPECT_EQ(GpiWCBitBlt(hps, hbm, 3, points, 0x66, BBO_OR), GPI_ERROR);
    });
    GpiDestroyPS(memory);
    DevCloseDC(hdc);
}

}  // namespace
