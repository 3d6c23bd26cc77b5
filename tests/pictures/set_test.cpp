// The picture set: its load lines, the release of a partial set, the size
// and the drawing of the current picture.
#include "platform/testing/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"
#include "tests/pictures/files.h"
#include "tests/pictures/paint.h"
#include "tests/support/capture.h"
#include "window/pictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds the line the loader is expected to print. The handle has eight hexadecimal digits, so a
// failed load of 11 reads "load bitmap ID 11, HBITMAP 00000000".
std::string loadLine(ULONG id, HBITMAP hbm)
{
    char line[64];
    snprintf(line, sizeof line, "load bitmap ID %u, HBITMAP %08x", id, hbm);
    return line;
}

// Tells a live handle from a deleted one by whether the header query succeeds. A failed query
// leaves an error behind, which matters to a test that reads the last error afterwards.
bool bitmapExists(HBITMAP hbm)
{
    BITMAPINFOHEADER2 info = {};
    info.cbFix = 64;
    return GpiQueryBitmapInfoHeader(hbm, &info);
}

// hbmCurrent is checked too, since it is a copy of one of the other handles and would otherwise
// still name a deleted bitmap.
void expectEmpty()
{
    EXPECT_EQ(pictures.hbmCurrent, 0u);
    EXPECT_EQ(pictures.hbmWait, 0u);
    EXPECT_EQ(pictures.hbmPoll, 0u);
    EXPECT_EQ(pictures.hbmMail, 0u);
    EXPECT_EQ(pictures.hbmFail, 0u);
}

TEST(PictureSet, AllFourLoadInOrder)
{
    HAB hab = WinInitialize(0);
    StdoutCapture out;
    ASSERT_EQ(loadPictures(hab), 1);
    std::vector<std::string> want = {
        loadLine(10, pictures.hbmWait), loadLine(11, pictures.hbmPoll),
        loadLine(12, pictures.hbmMail), loadLine(13, pictures.hbmFail),
    };
    EXPECT_EQ(out.lines(), want);
    EXPECT_EQ(picturesLoaded(), 1);
    EXPECT_EQ(pictures.hbmCurrent, pictures.hbmWait);
    std::vector<HBITMAP> four = {pictures.hbmWait, pictures.hbmPoll, pictures.hbmMail, pictures.hbmFail};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_TRUE(bitmapExists(four[i]));
        // Comparing each handle with those before it covers each pair once.
        for (size_t j = 0; j < i; j++) EXPECT_NE(four[i], four[j]);
    }
    freePictures();
}

// One picture missing: its load line shows no handle and the error follows;
// the others are loaded, then released, and the set is empty.
class OneMissing : public ::testing::TestWithParam<ULONG> {};

TEST_P(OneMissing, LoadsTheRestThenReleasesThem)
{
    ULONG missing = GetParam();
    HAB hab = WinInitialize(0);
    PlatformSetFault("resource", missing);
    StdoutCapture out;
    ASSERT_EQ(loadPictures(hab), 0);
    std::vector<std::string> lines = out.lines();

    char error[64];
    snprintf(error, sizeof error, "loadOne - Error %08x", PMERR_RESOURCE_NOT_FOUND);
    std::vector<HBITMAP> loaded;
    size_t at = 0;
    // Walks the output with at as the next line to read. With 11 missing there are five lines: 10,
    // 11 with a zero handle, the error, 12 and 13.
    for (ULONG id = 10; id <= 13; id++) {
        ASSERT_LT(at, lines.size());
        if (id == missing) {
            EXPECT_EQ(lines[at++], loadLine(id, 0));
            ASSERT_LT(at, lines.size());
            EXPECT_EQ(lines[at++], error);
            continue;
        }
        HBITMAP hbm = 0;
        // The set is already empty when loadPictures returns, so the printed lines are the only
        // source of the handles. The id is skipped here and checked by comparing the whole line
        // next.
        EXPECT_EQ(sscanf(lines[at].c_str(), "load bitmap ID %*u, HBITMAP %x", &hbm), 1) << lines[at];
        EXPECT_EQ(lines[at++], loadLine(id, hbm));
        EXPECT_NE(hbm, 0u);
        loaded.push_back(hbm);
    }
    EXPECT_EQ(at, lines.size());
    expectEmpty();
    // A handle that still answers would be a bitmap that the failed load did not release.
    for (HBITMAP hbm : loaded) EXPECT_FALSE(bitmapExists(hbm)) << std::hex << hbm;
}

INSTANTIATE_TEST_SUITE_P(PictureSet, OneMissing, ::testing::Values(10u, 11u, 12u, 13u));

TEST(PictureSet, NoDeviceContextOrPresentationSpace)
{
    HAB hab = WinInitialize(0);
    for (const char *fault : {"DevOpenDC", "GpiCreatePS"}) {
        // Either failure gives the same line and no handle, so the output does not tell which of
        // the two calls failed.
        PlatformSetFault(fault);
        StdoutCapture out;
        EXPECT_EQ(loadOne(hab, 10), 0u) << fault;
        EXPECT_EQ(out.lines(), std::vector<std::string>{"loadOne - failure on DC/PS"}) << fault;
        // Without this the DevOpenDC fault would still be set in the second round, and GpiCreatePS
        // would never be the call that fails.
        PlatformClearFaults();
    }
}

TEST(PictureSet, FreeingTwiceIsHarmless)
{
    HAB hab = WinInitialize(0);
    ASSERT_EQ(loadPictures(hab), 1);
    HBITMAP wait = pictures.hbmWait;
    freePictures();
    expectEmpty();
    EXPECT_FALSE(bitmapExists(wait));
    // Drops the error that bitmapExists caused by asking for a deleted bitmap, so that the check
    // at the end sees only the second freePictures.
    WinGetLastError(hab);
    freePictures();
    expectEmpty();
    // An empty set asks the platform for nothing, so nothing can have failed.
    EXPECT_EQ(WinGetLastError(hab), 0u);
}

TEST(PictureSet, SizeIsAlwaysTheWaitPictures)
{
    HAB hab = WinInitialize(0);
    ASSERT_EQ(loadPictures(hab), 1);
    // The size must hold even with no current picture, which shows that it is not read from
    // hbmCurrent.
    for (HBITMAP current : {HBITMAP(0), pictures.hbmPoll, pictures.hbmMail, pictures.hbmFail}) {
        pictures.hbmCurrent = current;
        SIZEL size = {0, 0};
        pictureSize(&size);
        EXPECT_EQ(size.cx, 80) << current;
        EXPECT_EQ(size.cy, 64) << current;
    }
    freePictures();
}

// In a window larger than the picture, the FAIL picture's pixels exactly, at
// the lower-left corner; the rest of the window untouched.
TEST(PictureSet, DrawsTheCurrentPictureAtTheOriginUnscaled)
{
    HAB hab = WinInitialize(0);
    ASSERT_EQ(loadPictures(hab), 1);
    pictures.hbmCurrent = pictures.hbmFail;
    Bytes file = readResourceFile("fail.bmp");
    ASSERT_EQ(file.size(), 15438u);
    const int cx = 100, cy = 80;
    Pixels window = paintedWindow(cx, cy, drawPicture);
    ASSERT_FALSE(window.isNull());
    int wrong = 0;
    for (int y = 0; y < cy; y++) {
        for (int x = 0; x < cx; x++) {
            // The picture is 64 rows high in a window of 80, so j is negative for the top 16 rows
            // and window row 16 is picture row 0.
            int j = y - (cy - 64);
            uint32_t want = x < 80 && j >= 0 ? picturePixel(file, x, j) : 0;
            if ((window.pixel(x, y) & 0xFFFFFF) != want) wrong++;
        }
    }
    EXPECT_EQ(wrong, 0);
    freePictures();
}

}  // namespace
