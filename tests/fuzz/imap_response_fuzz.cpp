// Fuzz target for the IMAP response reader: any bytes a server may send,
// read response after response until the reader finds no more. Each
// response must stay within its bounds and keep a terminated text.
#include "mailwatch/imapreader.h"
#include "tests/fuzz/fuzz.h"

#include <cstring>

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at;
};

static int nextByte(void *source, char *byte)
{
    Input *in = (Input *)source;
    if (in->at >= in->size) return 0;
    *byte = (char)in->data[in->at++];
    return 1;
}

// The reader needs no set-up: it reads from memory through its byte source.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ImapResponse response;
    Input in = {data, size, 0};
    while (imapReadResponse(nextByte, &in, &response)) {
        FUZZ_CHECK(response.length >= 0 && response.length <= IMAP_KEEP);
        FUZZ_CHECK(strlen(response.text) <= (size_t)response.length);
        FUZZ_CHECK(response.tokens >= 0);
    }
    return 0;
}
