// The decoding of a header block, which hands the block to the MIME module
// (mime.cpp), loaded at the first call.
#include "mailwatch/headers.h"

#include "platform/dos.h"

#include <mutex>

typedef int (*MimeDecode)(const char *block, size_t size, MailHeaders *headers);

static struct {
    std::once_flag loaded;        // the module is loaded once, whichever thread comes first
    HMODULE module = 0;           // pollnap-mime, kept for the process's life; 0 when it failed
    MimeDecode decode = nullptr;  // its entry; null when it failed
} headers;

// Loads the module; a failure is told once, and every header then decodes
// to nothing, as a block without the fields does.
static void loadModule()
{
    char reason[256] = "";
    if (DosLoadModule(reason, sizeof reason, "pollnap-mime", &headers.module) != NO_ERROR) {
        diag("headers: cannot load the MIME module: %s\n", reason);
        return;
    }
    PFN entry = nullptr;
    if (DosQueryProcAddr(headers.module, 0, "pollnapMimeDecode", &entry) != NO_ERROR) {
        diag("headers: the MIME module has no entry pollnapMimeDecode\n");
        DosFreeModule(headers.module);
        headers.module = 0;
        return;
    }
    headers.decode = reinterpret_cast<MimeDecode>(entry);
}

int headersDecode(const char *block, size_t size, MailHeaders *out)
{
    out->sender[0] = out->subject[0] = '\0';
    std::call_once(headers.loaded, loadModule);
    if (!headers.decode) return 0;
    if (size > HEADER_BLOCK_MAX) size = HEADER_BLOCK_MAX;
    return headers.decode(block, size, out);
}
