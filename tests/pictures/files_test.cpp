// The picture and icon files in res/ are in exactly the formats the program
// reads: every header field, offset and size.
#include "tests/pictures/files.h"

#include <gtest/gtest.h>

namespace {

struct Field {
    const char *name;
    size_t offset;
    int size;        // bytes
    uint32_t value;
};

const char *const pictureFiles[] = {"wait.bmp", "poll.bmp", "mail.bmp", "fail.bmp"};

// The bitmap file header and the info header of the format's second version.
const Field pictureHeader[] = {
    {"usType", 0, 2, 0x4D42},  {"cbSize", 2, 4, 78},       {"xHotspot", 6, 2, 0},
    {"yHotspot", 8, 2, 0},     {"offBits", 10, 4, 78},     {"cbFix", 14, 4, 64},
    {"cx", 18, 4, 80},         {"cy", 22, 4, 64},          {"cPlanes", 26, 2, 1},
    {"cBitCount", 28, 2, 24},  {"ulCompression", 30, 4, 0},
};

TEST(PictureFiles, EveryHeaderFieldHasItsValue)
{
    for (const char *name : pictureFiles) {
        Bytes b = readResourceFile(name);
        ASSERT_EQ(b.size(), 15438u) << name;
        for (const Field &f : pictureHeader)
            EXPECT_EQ(field(b, f.offset, f.size), f.value) << name << " " << f.name;
        for (size_t at = 34; at < 78; at++)
            EXPECT_EQ(b[at], 0) << name << ": info header byte " << at;
    }
}

TEST(PictureFiles, HeadersAreIdenticalAndPicturesDiffer)
{
    Bytes first = readResourceFile(pictureFiles[0]);
    ASSERT_EQ(first.size(), 15438u);
    for (int i = 1; i < 4; i++) {
        Bytes b = readResourceFile(pictureFiles[i]);
        ASSERT_EQ(b.size(), 15438u) << pictureFiles[i];
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 78, first.begin())) << pictureFiles[i];
        for (int j = 0; j < i; j++)
            EXPECT_NE(b, readResourceFile(pictureFiles[j])) << pictureFiles[i] << " " << pictureFiles[j];
    }
}

// Two old-format bitmap file headers with their colour tables, then the
// mask's rows and the colour bitmap's rows.
const Field iconHeaders[] = {
    {"mask usType", 0, 2, 0x4943},     {"mask cbSize", 2, 4, 26},
    {"mask xHotspot", 6, 2, 20},       {"mask yHotspot", 8, 2, 20},
    {"mask offBits", 10, 4, 826},      {"mask cbFix", 14, 4, 12},
    {"mask cx", 18, 2, 40},            {"mask cy", 20, 2, 80},
    {"mask cPlanes", 22, 2, 1},        {"mask cBitCount", 24, 2, 1},
    {"mask black", 26, 3, 0x000000},   {"mask white", 29, 3, 0xFFFFFF},
    {"colour usType", 32, 2, 0x4943},  {"colour cbSize", 34, 4, 26},
    {"colour xHotspot", 38, 2, 20},    {"colour yHotspot", 40, 2, 20},
    {"colour offBits", 42, 4, 1466},   {"colour cbFix", 46, 4, 12},
    {"colour cx", 50, 2, 40},          {"colour cy", 52, 2, 40},
    {"colour cPlanes", 54, 2, 1},      {"colour cBitCount", 56, 2, 8},
};

TEST(IconFile, BothHeadersAndOffsetsHaveTheirValues)
{
    Bytes b = readResourceFile("pollnap.ico");
    ASSERT_EQ(b.size(), 3066u);
    for (const Field &f : iconHeaders) EXPECT_EQ(field(b, f.offset, f.size), f.value) << f.name;
}

// The AND mask is the upper half of the mask bitmap: its rows are stored
// last. Its corners are 1 (transparent), its middle 0; the XOR mask is 0.
TEST(IconFile, MaskHalvesAreInTheirPlaces)
{
    Bytes b = readResourceFile("pollnap.ico");
    ASSERT_EQ(b.size(), 3066u);
    auto maskBit = [&](int row, int x) { return (b[826 + row * 8 + x / 8] >> (7 - x % 8)) & 1; };
    for (int row = 0; row < 40; row++)
        for (int x = 0; x < 40; x++) EXPECT_EQ(maskBit(row, x), 0) << "XOR row " << row << " x " << x;
    EXPECT_EQ(maskBit(40, 0), 1);       // bottom-left
    EXPECT_EQ(maskBit(79, 39), 1);      // top-right
    EXPECT_EQ(maskBit(60, 20), 0);      // the face
}

}  // namespace
