// A new message's header block, decoded by headersDecode: whatever the bytes,
// the sender and the subject are valid UTF-8 without control characters,
// direction or invisible marks or line separators, of at most HEADER_CHARS
// characters, and a result of 1 means one of them is there.
#include "mailwatch/headers.h"
#include "tests/fuzz/fuzz.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

// The length of the UTF-8 sequence at s (the rest of the text has at least
// one byte), or 0 when it is not one that headerClean may give: controls,
// direction and invisible marks, line and paragraph separators.
static int sequenceLength(const unsigned char *s)
{
    unsigned char c = s[0];
    int length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    for (int i = 1; i < length; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    if (length == 1 && (c < 0x20 || c == 0x7F)) return 0;
    if (length == 2 && c == 0xC2 && s[1] < 0xA0) return 0;                  // C1 controls
    if (length == 3 && c == 0xE0 && s[1] < 0xA0) return 0;                  // overlong
    if (length == 3 && c == 0xED && s[1] >= 0xA0) return 0;                 // surrogates
    if (length == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))) return 0;
    if (length == 2 && c == 0xD8 && s[1] == 0x9C) return 0;                 // U+061C
    if (length == 3 && c == 0xE2 && s[1] == 0x80 && ((s[2] >= 0x8B && s[2] <= 0x8F) || (s[2] >= 0xA8 && s[2] <= 0xAE)))
        return 0;                                                           // U+200B-U+200F, U+2028-U+202E
    if (length == 3 && c == 0xE2 && s[1] == 0x81 && s[2] >= 0xA6 && s[2] <= 0xA9) return 0;   // U+2066-U+2069
    if (length == 3 && c == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return 0;                   // U+FEFF
    return length;
}

static void checkText(const char *text)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t size = strlen(text);
    FUZZ_CHECK(size < HEADER_TEXT_SIZE);
    int chars = 0;
    for (size_t i = 0; i < size; chars++) {
        int length = sequenceLength(s + i);
        FUZZ_CHECK(length > 0);
        i += size_t(length);
    }
    FUZZ_CHECK(chars <= HEADER_CHARS);
    FUZZ_CHECK(size == 0 || (s[0] != ' ' && s[size - 1] != ' '));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MailHeaders headers;
    int found = headersDecode(reinterpret_cast<const char *>(data), size, &headers);
    checkText(headers.sender);
    checkText(headers.subject);
    FUZZ_CHECK(found == (headers.sender[0] || headers.subject[0] ? 1 : 0));
    return 0;
}
