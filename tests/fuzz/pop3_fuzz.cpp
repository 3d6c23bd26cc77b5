// A whole POP3 session against a server that answers with arbitrary bytes:
// the check ends (the server hangs up after its bytes) with a count or a
// phase's code, and it counts only after a positive greeting.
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
    if (size > FUZZ_STREAM_MAX) return 0;
    FuzzServer *server = fuzzServerStart(data, size);
    int result = popCheck(fuzzServerHost(server).c_str(), "alice", "secret");
    fuzzServerFinish(server);
    FUZZ_CHECK(result >= -3);
    if (result > -2) FUZZ_CHECK(result == -1 || (size >= 3 && memcmp(data, "+OK", 3) == 0));
    return 0;
}
