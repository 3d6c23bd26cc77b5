// The line reader fed whatever a server may send: every line it gives ends
// in its first CR LF and a NUL within the buffer, and it never gives more
// lines than the bytes hold.
#include "mailwatch/line.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/stream.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    lineSetTimeout(5000);   // the peer has sent everything: no read ever waits
    return 0;
}

static size_t lineEnds(const uint8_t *data, size_t size)
{
    size_t n = 0;
    for (size_t i = 1; i < size; i++) n += data[i - 1] == '\r' && data[i] == '\n';
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int stream = fuzzStream(data, size);
    if (stream < 0) return 0;
    char buffer[LINE_SIZE + 1];
    buffer[LINE_SIZE] = 'G';   // a guard the reader must never touch
    size_t lines = 0;
    while (lineRecv(stream, buffer)) {
        // The text may hold any byte, a NUL too, but never CR LF: the first
        // CR LF is the line's end, and a NUL follows it within the buffer.
        const char *end = static_cast<const char *>(memmem(buffer, LINE_SIZE, "\r\n", 2));
        FUZZ_CHECK(end && end + 2 < buffer + LINE_SIZE && end[2] == '\0');
        lines++;
    }
    FUZZ_CHECK(buffer[LINE_SIZE] == 'G');
    FUZZ_CHECK(strnlen(buffer, LINE_SIZE) < LINE_SIZE);
    FUZZ_CHECK(lines <= lineEnds(data, size));
    fuzzStreamClose(stream);
    return 0;
}
