// The STAT reply read by popStat: whatever the reply, the result is a count
// or one of the STAT phase's codes, and a count or a missing number comes
// only from a positive reply.
#include "mailwatch/line.h"
#include "mailwatch/pop3.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/stream.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    lineSetTimeout(5000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int stream = fuzzStream(data, size);
    if (stream < 0) return 0;
    int result = popStat(stream);
    bool positive = size >= 3 && memcmp(data, "+OK", 3) == 0;
    FUZZ_CHECK(result >= -4);
    FUZZ_CHECK(result != -1);   // the command always goes out to a live peer
    if (result >= 0 || result == -4) FUZZ_CHECK(positive);
    fuzzStreamClose(stream);
    return 0;
}
