// The IMAP session over the line transport. A check connects, puts TLS in
// place (at once for imaps://, after STARTTLS for imap://), logs in, opens the
// mailbox with EXAMINE, which changes no flag, counts the messages without
// \Seen and logs out. No message body is ever fetched and nothing is stored:
// only a session of its own, for the user's Mark read (imapmark.h), changes
// a flag. Where the server offers IDLE the session is kept for the next check.
#include "mailwatch/imapsession.h"

#include "mailwatch/imapcommand.h"
#include "mailwatch/imapfolders.h"
#include "mailwatch/imaphost.h"
#include "mailwatch/imaplogin.h"
#include "mailwatch/line.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"

#include <climits>
#include <cstring>
#include <new>

/* Session steps */

void imapBegin(ImapSession *session, int stream)
{
    memset(session, 0, sizeof *session);
    session->stream = stream;
    session->unseen = -1;
}

// The greeting is untagged: "* OK", or "* PREAUTH" for a session that is
// logged in already; "* BYE" and anything else refuse the session.
int imapGreeting(ImapSession *session)
{
    static thread_local ImapResponse response;
    imapStartPhase(session);
    if (!imapReadOne(session, &response)) return 0;
    if (strncmp(response.text, "* ", 2) != 0) return 0;
    const char *p = response.text + 2;
    char word[16];
    if (!imapNextToken(&p, word, sizeof word)) return 0;
    if (imapIsWord(word, "PREAUTH")) {
        session->preauth = 1;
        imapReadStatusCode(session, p);
        return 1;
    }
    imapReadUntagged(session, &response);
    return imapIsWord(word, "OK");
}

int imapCapability(ImapSession *session)
{
    session->capsSeen = 0;
    return imapSimpleCommand(session, "CAPABILITY") == IMAP_DONE_OK && session->capsSeen;
}

// EXAMINE, never SELECT: the mailbox opens read-only, so neither the check
// nor the server on its behalf can change a flag (not even \Recent).
static int examine(ImapSession *session, const char *mailbox)
{
    char command[IMAP_COMMAND_SIZE] = "EXAMINE ";
    if (!imapAppendQuoted(command, sizeof command, mailbox)) return 0;
    return imapSimpleCommand(session, command) == IMAP_DONE_OK;
}

// With ESEARCH the server answers the count alone, whatever the mailbox
// holds; without it the answer lists every unseen message's number and the
// reader counts them.
long imapUnseen(ImapSession *session)
{
    bool counted = session->caps & IMAP_CAP_ESEARCH;
    session->unseen = -1;
    if (imapSimpleCommand(session, counted ? "SEARCH RETURN (COUNT) UNSEEN" : "SEARCH UNSEEN") != IMAP_DONE_OK)
        return -1;
    return session->unseen >= 0 ? session->unseen : counted ? -1 : 0;
}

// The answer does not matter: the count stands.
void imapLogout(ImapSession *session)
{
    if (!session->bye) imapSimpleCommand(session, "LOGOUT");
}
/* One check */

// Why a step failed that the server did not refuse: it said BYE, or the
// stream failed or ran out of time.
static int streamCause(const ImapSession *session)
{
    if (session->outOfPlace) return SERVER_CAUSE_PROTOCOL;
    return session->bye ? SERVER_CAUSE_CLOSED : serverLineCause();
}

// A step's failure result, unless the server broke the protocol, which
// ends the session whatever step it came in: -1, as a broken connection.
static int stepResult(const ImapSession *session, int result)
{
    return session->outOfPlace ? -1 : result;
}

// Nothing said in clear text may count once TLS is in place: capabilities,
// a PREAUTH, counts and notices alike could have been put there by anyone
// on the way. Only the stream and the tag numbers carry over.
static void forgetClearText(ImapSession *session)
{
    unsigned tagNumber = session->tagNumber;
    imapBegin(session, session->stream);
    session->tagNumber = tagNumber;
}

// Closes the stream of a session that cannot go on and records why: -1.
static int abandon(int stream, int cause)
{
    lineClose(stream);
    return serverFail(cause, -1);
}

// The server must offer STARTTLS and accept it; what it said before TLS,
// capabilities included, is forgotten and asked for again over the
// protected stream. The stream, or -1 with the cause recorded.
static int startTls(ImapSession *session, const ServerPeer *peer)
{
    int stream = session->stream;
    if (!(session->caps & IMAP_CAP_STARTTLS) || session->preauth) return abandon(stream, SERVER_CAUSE_TLS_NO_STLS);
    if (imapSimpleCommand(session, "STARTTLS") != IMAP_DONE_OK)
        return abandon(stream, session->refused ? SERVER_CAUSE_TLS_NO_STLS : streamCause(session));
    forgetClearText(session);
    if (!serverStartTls(stream, peer)) return abandon(stream, serverLastCause());
    if (!imapCapability(session)) return abandon(stream, streamCause(session));
    return stream;
}

// Connect, TLS, greeting, capabilities: the stream ready for the login, or
// -1 with the cause recorded. For imap:// nothing but CAPABILITY and
// STARTTLS goes out before TLS is in place.
static int openSession(const ImapAddress *address, ImapSession *session)
{
    ServerPeer peer;
    int stream = serverConnect(address, &peer);
    imapBegin(session, stream);
    if (stream < 0) return -1;
    if (address->implicitTls && !serverStartTls(stream, &peer)) return abandon(stream, serverLastCause());
    if (!imapGreeting(session)) return abandon(stream, streamCause(session));
    if (address->implicitTls) {
        if (!session->capsSeen && !imapCapability(session)) return abandon(stream, streamCause(session));
        return stream;
    }
    if (!imapCapability(session)) return abandon(stream, streamCause(session));
    return startTls(session, &peer);
}

// The count of a logged-in session: with folders, theirs (LIST, STATUS);
// else the host's mailbox opened, the first time, and its unseen messages.
static long countMailbox(ImapSession *session, const char *mailbox, bool opened)
{
    if (session->folders) return imapFoldersCount(session);
    if (!opened && !examine(session, mailbox)) return -1;
    return imapUnseen(session);
}

// The cases are: the server does not offer the OAuth 2.0 mechanism (-2,
// and the token is not sent); the login failed (-2: a refused OAuth 2.0
// token is the token's cause); else 1, logged in.
static int logInWith(ImapSession *session, const SaslLogin *login, const char *user, const char *password)
{
    if (login && !session->preauth && !imapOffers(session, login->mechanism))
        return serverFail(imapUnoffered(login->mechanism), -2);
    if (!imapLogIn(session, login, user, password)) {
        int refusal = login ? SERVER_CAUSE_TOKEN : SERVER_CAUSE_LOGIN;
        return serverFail(session->refused ? refusal : streamCause(session), stepResult(session, -2));
    }
    return 1;
}

// As logInWith; then the mailbox would not open or gave no count (-3); else
// the count.
static int countWith(ImapSession *session, const SaslLogin *login, const char *user, const char *password,
                     const char *mailbox)
{
    long count = -1;
    int loggedIn = logInWith(session, login, user, password);
    if (loggedIn != 1) return loggedIn;
    if ((count = countMailbox(session, mailbox, false)) < 0)
        return serverFail(session->refused ? SERVER_CAUSE_NO_COUNT : streamCause(session), stepResult(session, -3));
    serverClearCause();
    return count > INT_MAX ? INT_MAX : (int)count;
}

int imapCount(ImapSession *session, const char *user, const char *password, const char *mailbox)
{
    return countWith(session, nullptr, user, password, mailbox);
}

int imapCheck(const char *host, const char *user, const char *password)
{
    ImapSession session;
    imapBegin(&session, -1);
    int count = imapWatch(host, user, password, &session);
    if (session.stream >= 0) imapLogout(&session);
    imapClose(&session);
    return count;
}

/* A change the user asked for */

// SELECT, the one command that opens the mailbox for writing: only this
// session, made for the user's own action, ever sends it.
static int selectMailbox(ImapSession *session, const char *mailbox)
{
    char command[IMAP_COMMAND_SIZE] = "SELECT ";
    if (!imapAppendQuoted(command, sizeof command, mailbox)) return 0;
    return imapSimpleCommand(session, command) == IMAP_DONE_OK;
}

// The cases: the host does not parse or the connection fails (-1); the
// login fails (-2); the mailbox would not open or the step failed (-3);
// else 1. The session is logged out and closed whatever happened.
int imapChangeWith(const char *host, const char *user, const char *secret, int mechanism, ImapStep step,
                   void *context)
{
    ImapAddress address;
    ImapSession session;
    serverClearCause();
    if (!imapParseHost(host, &address)) return serverFail(SERVER_CAUSE_NOT_FOUND, -1);
    if (openSession(&address, &session) < 0) return -1;
    SaslLogin login = {mechanism, address.name, address.port};
    int result = logInWith(&session, mechanism == SASL_NONE ? nullptr : &login, user, secret);
    if (result == 1 && (!selectMailbox(&session, address.mailbox) || !step(&session, context)))
        result = serverFail(session.refused ? SERVER_CAUSE_NO_COUNT : streamCause(&session), stepResult(&session, -3));
    if (result == 1) serverClearCause();
    if (session.stream >= 0 && result != -1) imapLogout(&session);
    imapClose(&session);
    return result;
}

/* Sessions kept for IDLE */

// Only the connection goes: what the caller set for its checks (the
// folders, a list asked for) stays for the next session.
void imapClose(ImapSession *session)
{
    if (session->stream >= 0) lineClose(session->stream);
    ImapFolders *folders = session->folders;
    ImapFolderChoices *choices = session->choices;
    imapBegin(session, -1);
    session->folders = folders;
    session->choices = choices;
}

ImapSession *imapKeptNew()
{
    ImapSession *kept = new (std::nothrow) ImapSession;
    if (kept) imapBegin(kept, -1);
    return kept;
}

void imapKeptFree(ImapSession *kept)
{
    if (!kept) return;
    imapClose(kept);
    delete kept;
}

int imapKeptOpen(const ImapSession *kept)
{
    return kept->stream >= 0;
}

void imapKeptListInto(ImapSession *kept, ImapFolderChoices *choices) { kept->choices = choices; }

int imapKeptPolls(const ImapSession *kept)
{
    return kept->stream >= 0 && kept->pollsOthers;
}

int imapSignInDigest(const char *host, const char *user, int mechanism, const char *password,
                     const char *command, unsigned char digest[IMAP_SIGN_IN_SIZE])
{
    static_assert(IMAP_SIGN_IN_SIZE == LINE_DIGEST_SIZE, "the sign-in digest is the transport's");
    const void *parts[] = {host, user, &mechanism, password, command};
    const unsigned long sizes[] = {strlen(host), strlen(user), sizeof mechanism, strlen(password), strlen(command)};
    return lineKeyedDigest(parts, sizes, 5, digest);
}

static int keptFor(const ImapSession *kept, const char *host, const char *user)
{
    return kept->stream >= 0 && strcmp(kept->host, host) == 0 && strcmp(kept->user, user) == 0;
}

int imapWatch(const char *host, const char *user, const char *password, ImapSession *kept)
{
    return imapWatchThen(host, user, password, SASL_NONE, kept, nullptr, nullptr);
}

int imapWatchWith(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept)
{
    return imapWatchThen(host, user, secret, mechanism, kept, nullptr, nullptr);
}

// The step after the count runs on the open mailbox; a session it leaves
// unusable is closed, and the count stands.
static int afterCount(ImapSession *session, int count, ImapStep after, void *context)
{
    if (after && !after(session, context)) imapClose(session);
    if (session->stream >= 0 && session->choices && !imapFoldersChoices(session, session->choices))
        imapClose(session);
    return count;
}

// A session opened for an OAuth 2.0 login before its token is made: a
// server that does not offer the mechanism fails the check, so the command
// that would make the token never runs; else the session waits in kept,
// not logged in, for the call with the token.
static int awaitLogin(ImapSession *kept, int mechanism, const char *host, const char *user)
{
    if (!kept->preauth && !imapOffers(kept, mechanism)) {
        imapClose(kept);
        return serverFail(imapUnoffered(mechanism), -2);
    }
    if (strlen(host) >= sizeof kept->host || strlen(user) >= sizeof kept->user) {
        imapClose(kept);   // the call with the token connects anew
        return IMAP_NEEDS_LOGIN;
    }
    strcpy(kept->host, host);
    strcpy(kept->user, user);
    kept->awaitingLogin = 1;
    return IMAP_NEEDS_LOGIN;
}

// The cases of the kept session are: logged in for this account, counted
// again; waiting for this account's login, with the token now, logged in
// on; any other, closed, and a new session made where a secret or an OAuth
// 2.0 mechanism allows it.
int imapWatchThen(const char *host, const char *user, const char *secret, int mechanism, ImapSession *kept,
                  ImapStep after, void *context)
{
    ImapFolders *folders = kept->folders;   // the caller's, for this check: a new session keeps them
    ImapFolderChoices *choices = kept->choices;
    if (keptFor(kept, host, user) && !kept->awaitingLogin) {
        long count = countMailbox(kept, nullptr, true);
        if (count >= 0) {
            serverClearCause();
            return afterCount(kept, count > INT_MAX ? INT_MAX : (int)count, after, context);
        }
    }
    bool awaiting = secret && keptFor(kept, host, user) && kept->awaitingLogin;
    if (!awaiting) imapClose(kept);
    if (!secret && mechanism == SASL_NONE) return IMAP_NEEDS_LOGIN;
    ImapAddress address;
    serverClearCause();
    if (!imapParseHost(host, &address)) {
        imapClose(kept);
        return serverFail(SERVER_CAUSE_NOT_FOUND, -1);
    }
    if (!awaiting && openSession(&address, kept) < 0) {
        imapBegin(kept, -1);
        return -1;
    }
    kept->folders = folders;
    kept->choices = choices;
    kept->awaitingLogin = 0;
    if (!secret) return awaitLogin(kept, mechanism, host, user);
    SaslLogin login = {mechanism, address.name, address.port};
    int count = countWith(kept, mechanism == SASL_NONE ? nullptr : &login, user, secret, address.mailbox);
    if (count >= 0) afterCount(kept, count, after, context);
    if (count >= 0 && kept->stream >= 0 && (kept->caps & IMAP_CAP_IDLE) && strlen(host) < sizeof kept->host &&
        strlen(user) < sizeof kept->user) {
        strcpy(kept->host, host);
        strcpy(kept->user, user);
        return count;
    }
    if (count >= 0 && kept->stream >= 0) imapLogout(kept);
    imapClose(kept);
    return count;
}
