// Mark read over IMAP: SELECT, UID STORE, LOGOUT.
#include "mailwatch/imapmark.h"

#include "mailwatch/imapcommand.h"
#include "mailwatch/imapsession.h"

#include <cstdio>

struct Marking {
    const ImapMarked *marked;
    bool otherMailbox;   // SELECT gave another UIDVALIDITY: the UIDs name other messages now
};

// +FLAGS.SILENT: the server adds the flag and sends no FETCH back for each
// message; a UID in the range that is gone or seen already is no matter.
static int storeSeen(ImapSession *session, void *context)
{
    Marking *marking = static_cast<Marking *>(context);
    const ImapMarked *marked = marking->marked;
    if (session->uidValidity != marked->uidValidity) {
        marking->otherMailbox = true;
        return 1;
    }
    char command[IMAP_COMMAND_SIZE];
    snprintf(command, sizeof command, "UID STORE %lu:%lu +FLAGS.SILENT (\\Seen)", marked->firstUid, marked->lastUid);
    return imapSimpleCommand(session, command) == IMAP_DONE_OK;
}

int imapMarkSeen(const char *host, const char *user, const char *secret, int mechanism, const ImapMarked *marked)
{
    if (!marked->uidValidity || !marked->firstUid || marked->lastUid < marked->firstUid) return 0;
    Marking marking = {marked, false};
    int result = imapChangeWith(host, user, secret, mechanism, storeSeen, &marking);
    if (result == 1 && marking.otherMailbox) return 0;
    return result;
}
