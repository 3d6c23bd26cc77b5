// The IMAP login: OAuth 2.0 where the account asks for it, else
// AUTHENTICATE PLAIN where the server offers it, else LOGIN unless the
// server has disabled it. Whatever holds a password or token is cleared
// once sent.
#include "mailwatch/imaplogin.h"

#include "mailwatch/imapcommand.h"
#include "mailwatch/line.h"
#include "mailwatch/sasl.h"
#include "mailwatch/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define IMAP_QUOTED_MAX   400    // bytes of a LOGIN argument sent quoted; longer ones go as literals

// Sends "tag verb argument\r\n" with a new tag, made on the heap: a
// password or token from the password command can be many kilobytes.
static int sendLongCommand(ImapSession *session, const char *verb, const char *argument)
{
    session->refused = 0;
    snprintf(session->tag, sizeof session->tag, "a%u", ++session->tagNumber);
    size_t size = strlen(session->tag) + strlen(verb) + strlen(argument) + 5;
    char *line = (char *)malloc(size);
    imapStartPhase(session);
    if (!line) return 0;
    snprintf(line, size, "%s %s %s\r\n", session->tag, verb, argument);
    int sent = lineSend(session->stream, line);
    explicit_bzero(line, size);
    free(line);
    return sent;
}

// Sends "text\r\n", a response to the server's "+", cleared after.
static int sendResponse(ImapSession *session, const char *text)
{
    size_t size = strlen(text) + 3;
    char *line = (char *)malloc(size);
    if (!line) return 0;
    snprintf(line, size, "%s\r\n", text);
    int sent = lineSend(session->stream, line);
    explicit_bzero(line, size);
    free(line);
    return sent;
}

// AUTHENTICATE mechanism with response: sent with the command where the
// server takes an initial response, else after its "+". The completion, or
// IMAP_DONE_CONTINUE when the server answered the response with another "+".
static int authenticate(ImapSession *session, const char *mechanism, const char *response)
{
    char verb[64];
    snprintf(verb, sizeof verb, "AUTHENTICATE %s", mechanism);
    if (session->caps & IMAP_CAP_SASL_IR) {
        if (!sendLongCommand(session, verb, response)) return IMAP_DONE_FAILED;
        return imapAwaitCompletion(session, true);
    }
    if (!imapSendCommand(session, verb)) return IMAP_DONE_FAILED;
    int done = imapAwaitCompletion(session, true);
    if (done != IMAP_DONE_CONTINUE) return done;
    if (!sendResponse(session, response)) return IMAP_DONE_FAILED;
    return imapAwaitCompletion(session, true);
}

// AUTHENTICATE PLAIN: "\0user\0password" in base64. A "+" after the
// response is no part of PLAIN: it fails the login.
static int authenticatePlain(ImapSession *session, const char *user, const char *password)
{
    size_t userLength = strlen(user), passwordLength = strlen(password);
    size_t plainLength = userLength + passwordLength + 2;
    size_t encodedSize = (plainLength + 2) / 3 * 4 + 1;
    unsigned char *plain = (unsigned char *)malloc(plainLength);
    char *encoded = (char *)malloc(encodedSize);
    int done = IMAP_DONE_FAILED;
    if (plain && encoded) {
        plain[0] = '\0';
        memcpy(plain + 1, user, userLength);
        plain[1 + userLength] = '\0';
        memcpy(plain + 2 + userLength, password, passwordLength);
        saslBase64(plain, plainLength, encoded, encodedSize);
        done = authenticate(session, "PLAIN", encoded);
        explicit_bzero(encoded, encodedSize);
        explicit_bzero(plain, plainLength);
    }
    free(encoded);
    free(plain);
    return done == IMAP_DONE_OK;
}

int imapOffers(const ImapSession *session, int mechanism)
{
    unsigned cap = mechanism == SASL_XOAUTH2 ? IMAP_CAP_AUTH_XOAUTH2
                 : mechanism == SASL_OAUTHBEARER ? IMAP_CAP_AUTH_OAUTHBEARER : 0;
    return cap && (session->caps & cap);
}

int imapUnoffered(int mechanism)
{
    return mechanism == SASL_XOAUTH2 ? SERVER_CAUSE_NO_XOAUTH2 : SERVER_CAUSE_NO_OAUTHBEARER;
}

// An OAuth 2.0 login. The cases of the answer are: OK, logged in; a "+",
// the error challenge of a refused token, answered as the mechanism says
// before the server's NO; NO or BAD, refused. Either refusal is the token's.
static int authenticateOAuth(ImapSession *session, const SaslLogin *login, const char *user, const char *token)
{
    char *response = saslResponse(login, user, token);
    if (!response) {
        session->refused = 1;
        return 0;
    }
    int done = authenticate(session, saslName(login->mechanism), response);
    saslFree(response);
    if (done == IMAP_DONE_CONTINUE) {
        if (!sendResponse(session, saslErrorAnswer(login->mechanism))) return 0;
        done = imapAwaitCompletion(session, false);
        session->refused = 1;
    }
    return done == IMAP_DONE_OK;
}

// Sends what the command has gathered so far: the first piece with the tag,
// later ones (behind a literal) as they are.
static int sendPiece(ImapSession *session, char *piece, bool *tagged)
{
    int sent;
    if (*tagged) {
        strcat(piece, "\r\n");
        sent = lineSend(session->stream, piece);
    } else {
        sent = imapSendCommand(session, piece);
    }
    *tagged = true;
    piece[0] = '\0';
    return sent;
}

// LOGIN with each argument quoted, or sent as a literal when it holds a byte
// no quoted string may carry: the command then goes in pieces, each literal
// only after the server's "+". Either way an argument is one string to the
// server, whatever bytes it holds.
static int login(ImapSession *session, const char *user, const char *password)
{
    const char *arguments[2] = {user, password};
    char piece[IMAP_COMMAND_SIZE] = "LOGIN";
    bool tagged = false;
    int done = IMAP_DONE_FAILED;
    for (int i = 0; i < 2; i++) {
        strcat(piece, " ");
        if (imapQuotable(arguments[i]) && strlen(arguments[i]) < IMAP_QUOTED_MAX) {
            if (!imapAppendQuoted(piece, sizeof piece, arguments[i])) goto end;
            continue;
        }
        size_t length = strlen(piece);
        snprintf(piece + length, sizeof piece - length, "{%zu}", strlen(arguments[i]));
        if (!sendPiece(session, piece, &tagged)) goto end;
        if (imapAwaitCompletion(session, true) != IMAP_DONE_CONTINUE) goto end;
        if (!lineSend(session->stream, arguments[i])) goto end;
    }
    if (sendPiece(session, piece, &tagged)) done = imapAwaitCompletion(session, false);
end:
    explicit_bzero(piece, sizeof piece);
    return done == IMAP_DONE_OK;
}

// The cases are: logged in by the greeting already; OAuth 2.0 where the
// account asks for it (oauth not null); AUTHENTICATE PLAIN where offered;
// LOGIN unless the server has disabled it. The capabilities can change with
// the login, so they are asked again unless the answer brought them.
int imapLogIn(ImapSession *session, const SaslLogin *oauth, const char *user, const char *password)
{
    if (session->preauth) return 1;
    session->capsSeen = 0;
    int done;
    if (oauth) done = authenticateOAuth(session, oauth, user, password);
    else if (session->caps & IMAP_CAP_AUTH_PLAIN) done = authenticatePlain(session, user, password);
    else if (session->caps & IMAP_CAP_LOGINDISABLED) done = 0;
    else done = login(session, user, password);
    if (!done) return 0;
    return session->capsSeen || imapCapability(session);
}
