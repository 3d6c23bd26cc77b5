#include "platform/utf8.h"

// The bytes a sequence claims from its first byte; 1 for anything that does
// not begin one (ASCII, a continuation byte, a byte UTF-8 never uses).
static int sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Only the character that straddles the cut matters: walk back over at most
// three continuation bytes to its first byte, and leave it out when its
// sequence reaches beyond the cut.
int utf8Fit(const char *text, int length, int max)
{
    if (max <= 0) return 0;
    if (length <= max) return length;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    if (!isContinuation(p[max])) return max;
    int start = max;
    while (start > 0 && max - start < 3 && isContinuation(p[start])) start--;
    return start + sequenceLength(p[start]) > max && !isContinuation(p[start]) ? start : max;
}
