// Fuzz target for the IMAP response reader: any bytes a server may send,
// read response after response until the reader finds no more. Each
// response must stay within its bounds and keep a terminated text.
#include "mailwatch/imap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ImapResponse response;
    Input in = {data, size, 0};
    while (imapReadResponse(nextByte, &in, &response)) {
        if (response.length < 0 || response.length > IMAP_KEEP) abort();
        if (strlen(response.text) > (size_t)response.length) abort();
        if (response.tokens < 0) abort();
    }
    return 0;
}
