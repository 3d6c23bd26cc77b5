// Fuzz target for the IDLE loop: whatever a server sends after IDLE, on a
// real stream, with the wake readable or not (the first byte says which).
// The wait always ends, with one of its four ends, and never says the
// session may go on unless the server ended IDLE with its tagged OK.
#include "mailwatch/imapsession.h"
#include "mailwatch/line.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/stream.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    lineSetTimeout(2000);   // the peer has sent everything: only a wait for more would take this long
    return 0;
}

// "a5 OK" in any case, at a line's start: the completion that lets IDLE end well.
static bool hasCompletion(const std::string &text)
{
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (strncasecmp(text.c_str() + at, "a5 ok", 5) == 0) return true;
        if (text.find('\n', at) == std::string::npos) break;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    bool woken = data[0] & 1;
    int stream = fuzzStream(data + 1, size - 1);
    if (stream < 0) return 0;
    int wake[2];
    if (pipe(wake) != 0) {
        fuzzStreamClose(stream);
        return 0;
    }
    if (woken && write(wake[1], "x", 1) != 1) FUZZ_CHECK(false);
    ImapSession session;
    imapBegin(&session, stream);
    session.caps = IMAP_CAP_IDLE;
    session.tagNumber = 4;
    int end = imapIdle(&session, wake[0], 100);
    FUZZ_CHECK(end == IMAP_IDLE_FAILED || end == IMAP_IDLE_NOTICE || end == IMAP_IDLE_WAKE ||
               end == IMAP_IDLE_TIMEOUT);
    FUZZ_CHECK(session.notices >= 0);
    std::string text((const char *)data + 1, size - 1);
    if (end != IMAP_IDLE_FAILED && session.stream >= 0) FUZZ_CHECK(hasCompletion(text));
    if (end == IMAP_IDLE_WAKE) FUZZ_CHECK(woken);
    if (session.stream >= 0) fuzzStreamClose(stream);
    else fuzzStreamPeerClose(stream);
    close(wake[0]);
    close(wake[1]);
    return 0;
}
