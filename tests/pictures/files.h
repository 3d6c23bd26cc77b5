// The committed resource files, read straight from res/ so that the tests
// have an answer that does not come from the code under test.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes readResourceFile(const std::string &name)
{
    std::ifstream in(std::string(POLLNAP_SOURCE_DIR) + "/res/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A little-endian field of `size` bytes at `offset`.
inline uint32_t field(const Bytes &b, size_t offset, int size)
{
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; i--) v = v << 8 | b.at(offset + i);
    return v;
}

// Pixel (x, y) of an 80x64 picture file, y downwards from the top row, as
// 0xRRGGBB: the file holds blue, green, red, the bottom row first.
inline uint32_t picturePixel(const Bytes &b, int x, int y)
{
    size_t at = 78 + size_t(63 - y) * 240 + size_t(x) * 3;
    return uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 1)) << 8 | b.at(at);
}
