// New messages on an open IMAP mailbox: one UID SEARCH for the unseen ones
// above a UID, read whole however long, and one UID FETCH of the newest
// ones' From and Subject with BODY.PEEK, which sets no flag.
#include "mailwatch/imapnew.h"

#include "mailwatch/imapcommand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define HEADER_KEEP  (64 * 1024)          // bytes kept of one header block; the rest is read and dropped
#define LITERAL_MAX  (16L * 1024 * 1024)  // bytes of one literal read at most: a larger one fails

struct NewsReading {
    ImapNews *news;
    unsigned long firstUid;   // UIDs below it are not new ("n:*" always holds the last message)
    int named;                // header blocks wanted
};

static int isSearchAnswer(const ImapResponse *sofar)
{
    return strncasecmp(sofar->text, "* SEARCH ", 9) == 0;
}

// Keeps the highest UIDs in uids, highest first: one insertion per number,
// over at most IMAP_NEW_NAMED places.
static void keepNewest(ImapNews *news, unsigned long uid, int named)
{
    int limit = named > 0 ? named : 1;
    if (news->listed == limit && uid <= news->uids[limit - 1]) return;
    int i = news->listed < limit ? news->listed++ : limit - 1;
    for (; i > 0 && news->uids[i - 1] < uid; i--) news->uids[i] = news->uids[i - 1];
    news->uids[i] = uid;
}

// Every number of a SEARCH answer is a UID; the answer is read whole however
// long it is, and only what the notice needs is kept.
static void searchNumber(void *context, const ImapResponse *sofar, unsigned long long value)
{
    NewsReading *reading = (NewsReading *)context;
    if (!isSearchAnswer(sofar) || value < reading->firstUid || value > 0xFFFFFFFFull) return;
    ImapNews *news = reading->news;
    news->count++;
    if (value > news->highest) news->highest = (unsigned long)value;
    keepNewest(news, (unsigned long)value, reading->named);
}

// The UID of a FETCH answer kept so far: "* n FETCH (... UID u ...".
static unsigned long fetchedUid(const ImapResponse *sofar)
{
    for (const char *p = strcasestr(sofar->text, "UID "); p; p = strcasestr(p + 4, "UID "))
        if (p > sofar->text && (p[-1] == ' ' || p[-1] == '(')) return strtoul(p + 4, nullptr, 10);
    return 0;
}

static int readLiteral(ImapGetByte get, void *source, long size, char *keep, size_t *kept)
{
    for (long i = 0; i < size; i++) {
        char byte;
        if (!get(source, &byte)) return 0;
        if (keep && *kept < HEADER_KEEP) keep[(*kept)++] = byte;
    }
    return 1;
}

// A header block for a UID asked for is kept, cut at HEADER_KEEP; any other
// literal is read and dropped.
static int fetchLiteral(void *context, const ImapResponse *sofar, long size, ImapGetByte get, void *source)
{
    NewsReading *reading = (NewsReading *)context;
    ImapNews *news = reading->news;
    if (size > LITERAL_MAX) return 0;
    unsigned long uid = fetchedUid(sofar);
    for (int i = 0; i < news->listed; i++) {
        if (news->uids[i] != uid || news->blocks[i]) continue;
        char *block = (char *)malloc(HEADER_KEEP);
        size_t kept = 0;
        if (block && !readLiteral(get, source, size, block, &kept)) {
            free(block);
            return 0;
        }
        news->blocks[i] = block;
        news->sizes[i] = block ? kept : 0;
        return block ? 1 : readLiteral(get, source, size, nullptr, &kept);
    }
    size_t ignored = 0;
    return readLiteral(get, source, size, nullptr, &ignored);
}

// "UID n:*" always matches the mailbox's last message, even below n: the
// search hook leaves out UIDs below firstUid.
static int searchSince(ImapSession *session, NewsReading *reading)
{
    char command[64];
    snprintf(command, sizeof command, "UID SEARCH UNSEEN UID %lu:*", reading->firstUid);
    ImapHooks hooks = {reading, searchNumber, nullptr};
    session->hooks = &hooks;
    int done = imapSimpleCommand(session, command);
    session->hooks = nullptr;
    return done == IMAP_DONE_OK;
}

// One command for all the blocks. BODY.PEEK never sets \Seen, and the
// mailbox is open with EXAMINE anyway.
static int fetchHeaders(ImapSession *session, NewsReading *reading)
{
    ImapNews *news = reading->news;
    int want = news->listed < reading->named ? news->listed : reading->named;
    if (want <= 0) return 1;
    char command[IMAP_COMMAND_SIZE] = "UID FETCH ";
    for (int i = 0; i < want; i++) {
        size_t n = strlen(command);
        snprintf(command + n, sizeof command - n, "%s%lu", i ? "," : "", news->uids[i]);
    }
    strcat(command, " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])");
    news->fetches = want;
    ImapHooks hooks = {reading, nullptr, fetchLiteral};
    session->hooks = &hooks;
    int done = imapSimpleCommand(session, command);
    session->hooks = nullptr;
    return done == IMAP_DONE_OK;
}

int imapNewSince(ImapSession *session, unsigned long firstUid, int named, ImapNews *news)
{
    memset(news, 0, sizeof *news);
    if (named < 0) named = 0;
    if (named > IMAP_NEW_NAMED) named = IMAP_NEW_NAMED;
    NewsReading reading = {news, firstUid ? firstUid : 1, named};
    if (!searchSince(session, &reading)) return 0;
    if (news->listed > named) news->listed = named;
    if (!news->count || !named) {
        news->listed = 0;
        return 1;
    }
    return fetchHeaders(session, &reading);
}

void imapNewsFree(ImapNews *news)
{
    for (int i = 0; i < IMAP_NEW_NAMED; i++) {
        free(news->blocks[i]);
        news->blocks[i] = nullptr;
    }
}
