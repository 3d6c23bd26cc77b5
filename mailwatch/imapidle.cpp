// IDLE on a kept IMAP session: one poll on the connection and the wake
// descriptor together, renewed before servers give up on it, bounded against
// a server that floods it, and ended with DONE.
#include "mailwatch/imapidle.h"

#include "mailwatch/imap.h"
#include "mailwatch/imapcommand.h"
#include "mailwatch/line.h"

#include <cstring>

static unsigned idleRenewMs = IMAP_IDLE_RENEW;        // ms in IDLE before it is sent anew; tests shorten it

void imapSetIdleRenew(unsigned ms)
{
    idleRenewMs = ms;
}

// The wait in IDLE as the reader's byte source. Until a response begins the
// wait has the IDLE command's own limit; once its first byte has come the
// rest must follow within the phase time-out. The wake descriptor is
// watched all the while, and a TLS record without data (a key update) only
// goes back to waiting.
struct IdleSource {
    ImapSession *session;
    int wakeFd;           // -1: none
    long long limit;      // ms on the line transport's clock: the end of the wait, -1: none
    bool begun;           // a byte of the response under way has come
    int end;              // an ImapIdleEnd: why no byte could be given
};

static int idleByte(void *source, char *byte)
{
    IdleSource *s = (IdleSource *)source;
    ImapSession *session = s->session;
    for (;;) {
        // The rest of a response that is here already is read before the
        // wake is looked at: only a wait can keep the wake from being seen.
        int pending = s->begun ? linePending(session->stream) : 0;
        if (pending < 0) return 0;
        if (pending) return lineGetByte(session->stream, byte, session->deadline);
        long long until = s->begun ? session->deadline : s->limit;
        long long left = until < 0 ? -1 : until - lineNow();
        if (until >= 0 && left < 0) left = 0;
        int ready = lineWaitEither(session->stream, s->wakeFd, left);
        if (ready != 1) {
            s->end = ready == 2 ? IMAP_IDLE_WAKE : ready == 0 && !s->begun ? IMAP_IDLE_TIMEOUT : IMAP_IDLE_FAILED;
            return 0;
        }
        pending = linePending(session->stream);
        if (pending < 0) return 0;
        if (pending == 0) continue;
        if (!s->begun) {
            s->begun = true;
            imapStartPhase(session);
        }
        return lineGetByte(session->stream, byte, session->deadline);
    }
}

#define IDLE_GO_ON  -1   // readDuringIdle: nothing that ends the wait
#define IDLE_FLOOD  -2   // readDuringIdle: too many untagged responses in one IDLE

// One response during IDLE, or how the wait ended before one came whole.
// The cases are: a notice ends the wait; other untagged data ("* OK still
// here") and a repeated "+" do not, up to IMAP_IDLE_LINES of them; BYE, a
// tagged answer (the server ended IDLE) and a broken stream fail it.
static int readDuringIdle(IdleSource *source, long noticesBefore, long *lines)
{
    static thread_local ImapResponse response;
    ImapSession *session = source->session;
    source->begun = false;
    source->end = IMAP_IDLE_FAILED;
    if (!imapReadResponse(idleByte, source, &response)) return source->end;
    if (++*lines > IMAP_IDLE_LINES) return IDLE_FLOOD;
    if (response.text[0] == '+') return IDLE_GO_ON;
    if (strncmp(response.text, "* ", 2) != 0) return IMAP_IDLE_FAILED;
    imapReadUntagged(session, &response);
    if (session->bye) return IMAP_IDLE_FAILED;
    return session->notices != noticesBefore ? IMAP_IDLE_NOTICE : IDLE_GO_ON;
}

// DONE and its tagged OK, read with the same bound on untagged data: a
// server that goes on flooding after DONE is given up. The wake is not
// watched here, as the wait has ended already.
static int finishIdle(ImapSession *session)
{
    static thread_local ImapResponse response;
    if (!lineSend(session->stream, "DONE\r\n")) return 0;
    IdleSource source = {session, -1, -1, false, IMAP_IDLE_FAILED};
    imapStartPhase(session);
    source.limit = session->deadline;
    for (long lines = 0; lines <= IMAP_IDLE_LINES; lines++) {
        source.begun = false;
        if (!imapReadResponse(idleByte, &source, &response)) return 0;
        const char *text = response.text;
        if (text[0] == '*' && text[1] == ' ') {
            imapReadUntagged(session, &response);
            if (session->bye) return 0;
            continue;
        }
        size_t tagLength = strlen(session->tag);
        if (strncmp(text, session->tag, tagLength) != 0 || text[tagLength] != ' ') return 0;
        const char *p = text + tagLength + 1;
        char status[16];
        return imapNextToken(&p, status, sizeof status) && imapIsWord(status, "OK");
    }
    return 0;
}

// One IDLE command: from IDLE to its tagged OK after DONE. At most limitMs
// of waiting (IMAP_NO_TIMEOUT: none). The cases at the end of the wait are:
// it failed; a wake in the middle of a response, which leaves the stream
// out of step, so the session is closed and the wake still told; a flood,
// counted, and the IMAP_IDLE_FLOODS-th in a row fails; else DONE.
static int idleOnce(ImapSession *session, int wakeFd, unsigned limitMs)
{
    long noticesBefore = session->notices;
    if (!imapSendCommand(session, "IDLE") || imapAwaitCompletion(session, true) != IMAP_DONE_CONTINUE)
        return IMAP_IDLE_FAILED;
    IdleSource source = {session, wakeFd, limitMs == IMAP_NO_TIMEOUT ? -1 : lineNow() + limitMs, false,
                         IMAP_IDLE_FAILED};
    long lines = 0;
    int end = session->notices != noticesBefore ? IMAP_IDLE_NOTICE : IDLE_GO_ON;
    while (end == IDLE_GO_ON) end = readDuringIdle(&source, noticesBefore, &lines);
    if (end == IMAP_IDLE_FAILED) return end;
    if (end == IMAP_IDLE_WAKE && source.begun) {
        imapClose(session);
        return IMAP_IDLE_WAKE;
    }
    session->floods = end == IDLE_FLOOD ? session->floods + 1 : 0;
    if (session->floods >= IMAP_IDLE_FLOODS) return IMAP_IDLE_FAILED;
    if (!finishIdle(session)) return IMAP_IDLE_FAILED;
    return end == IDLE_FLOOD ? IMAP_IDLE_NOTICE : end;
}

int imapIdle(ImapSession *session, int wakeFd, unsigned timeoutMs)
{
    if (session->stream < 0 || session->awaitingLogin || !(session->caps & IMAP_CAP_IDLE)) return IMAP_IDLE_FAILED;
    long long deadline = timeoutMs == IMAP_NO_TIMEOUT ? -1 : lineNow() + timeoutMs;
    for (;;) {
        long long left = deadline < 0 ? (long long)IMAP_NO_TIMEOUT : deadline - lineNow();
        if (left < 0) left = 0;
        bool renew = left > (long long)idleRenewMs;
        int end = idleOnce(session, wakeFd, renew ? idleRenewMs : (unsigned)left);
        if (end != IMAP_IDLE_TIMEOUT || !renew) return end;
    }
}
