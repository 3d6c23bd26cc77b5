// The IMAP conversation: every command waits for its tagged completion
// within one phase deadline (the line transport's time-out); untagged data
// may come in any order before it and is read for what matters:
// capabilities, counts, notices and BYE. The server's text is never shown.
#include "mailwatch/imapcommand.h"

#include "mailwatch/line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

/* Reading responses */

// The token at *p (an atom, a number or a quoted string, unquoted) into out;
// p moves past it and the spaces behind. 0 at the end of the text or at a
// parenthesis or bracket, which callers step over themselves.
int imapNextToken(const char **p, char *out, size_t size)
{
    const char *s = *p;
    size_t n = 0;
    if (*s == '"') {
        for (s++; *s && *s != '"'; s++) {
            if (*s == '\\' && s[1]) s++;
            if (n + 1 < size) out[n++] = *s;
        }
        if (*s == '"') s++;
    } else {
        for (; *s && !strchr(" ()[]", *s); s++)
            if (n + 1 < size) out[n++] = *s;
        if (s == *p) return 0;
    }
    out[n] = '\0';
    while (*s == ' ') s++;
    *p = s;
    return 1;
}

int imapIsWord(const char *token, const char *word)
{
    return strcasecmp(token, word) == 0;
}

// Capability names from p up to the end of the text or a closing bracket.
static void readCapabilities(ImapSession *session, const char *p)
{
    char name[64];
    session->caps = 0;
    session->capsSeen = 1;
    while (imapNextToken(&p, name, sizeof name)) {
        if (imapIsWord(name, "STARTTLS")) session->caps |= IMAP_CAP_STARTTLS;
        else if (imapIsWord(name, "LOGINDISABLED")) session->caps |= IMAP_CAP_LOGINDISABLED;
        else if (imapIsWord(name, "AUTH=PLAIN")) session->caps |= IMAP_CAP_AUTH_PLAIN;
        else if (imapIsWord(name, "SASL-IR")) session->caps |= IMAP_CAP_SASL_IR;
        else if (imapIsWord(name, "IDLE")) session->caps |= IMAP_CAP_IDLE;
        else if (imapIsWord(name, "ESEARCH")) session->caps |= IMAP_CAP_ESEARCH;
        else if (imapIsWord(name, "AUTH=XOAUTH2")) session->caps |= IMAP_CAP_AUTH_XOAUTH2;
        else if (imapIsWord(name, "AUTH=OAUTHBEARER")) session->caps |= IMAP_CAP_AUTH_OAUTHBEARER;
        else if (imapIsWord(name, "NOTIFY")) session->caps |= IMAP_CAP_NOTIFY;
        else if (imapIsWord(name, "LIST-STATUS")) session->caps |= IMAP_CAP_LIST_STATUS;
        else if (imapIsWord(name, "SPECIAL-USE")) session->caps |= IMAP_CAP_SPECIAL_USE;
    }
}

// A status response ("OK", "NO", "BAD", "BYE", "PREAUTH" and its text) may
// carry "[CAPABILITY ...]"; the text p points behind the status word.
void imapReadStatusCode(ImapSession *session, const char *p)
{
    if (*p != '[') return;
    p++;
    char code[32], number[32];
    if (!imapNextToken(&p, code, sizeof code)) return;
    if (imapIsWord(code, "CAPABILITY")) {
        readCapabilities(session, p);
    } else if ((imapIsWord(code, "UIDVALIDITY") || imapIsWord(code, "UIDNEXT")) &&
               imapNextToken(&p, number, sizeof number) && isdigit((unsigned char)number[0])) {
        unsigned long value = strtoul(number, nullptr, 10);
        if (value > 0xFFFFFFFFul) value = 0;   // no UID is that large: as if none were given
        if (imapIsWord(code, "UIDVALIDITY")) session->uidValidity = value;
        else session->uidNext = value;
    }
}

// "COUNT n" within an ESEARCH answer.
static long readEsearchCount(const char *p)
{
    char token[64];
    for (;;) {
        while (*p == '(' || *p == ')' || *p == ' ') p++;
        if (!imapNextToken(&p, token, sizeof token)) return -1;
        if (imapIsWord(token, "COUNT") && imapNextToken(&p, token, sizeof token))
            return isdigit((unsigned char)token[0]) ? strtol(token, nullptr, 10) : -1;
    }
}

// Untagged data, "* " and what follows. The cases that matter are: status
// responses (BYE ends the session; any may carry capabilities), CAPABILITY,
// a search's answer, and the notices of a change in the mailbox, which under
// NOTIFY include the STATUS and LIST of other folders. Everything else
// (FLAGS, RECENT, ...) is read and left, or handed to the session's own
// reader of untagged data where it has one.
void imapReadUntagged(ImapSession *session, const ImapResponse *response)
{
    const char *p = response->text + 2;
    char word[64];
    if (session->untagged) session->untagged(session->untaggedContext, response);
    if (!imapNextToken(&p, word, sizeof word)) return;
    if (imapIsWord(word, "BYE")) {
        session->bye = 1;
    } else if (imapIsWord(word, "OK") || imapIsWord(word, "NO") || imapIsWord(word, "BAD")) {
        imapReadStatusCode(session, p);
    } else if (imapIsWord(word, "PREAUTH")) {
        // Only the greeting may say so (imapGreeting reads it there); later
        // it would skip the login, so the session ends instead.
        session->outOfPlace = 1;
        session->bye = 1;
    } else if (imapIsWord(word, "CAPABILITY")) {
        readCapabilities(session, p);
    } else if (imapIsWord(word, "SEARCH")) {
        session->unseen = response->tokens - 2;   // "*", "SEARCH", then one number each
    } else if (imapIsWord(word, "ESEARCH")) {
        long count = readEsearchCount(p);
        if (count >= 0) session->unseen = count;
    } else if (imapIsWord(word, "STATUS") || imapIsWord(word, "LIST")) {
        if (session->notifying) session->notices++;
    } else if (isdigit((unsigned char)word[0]) && imapNextToken(&p, word, sizeof word)) {
        if (imapIsWord(word, "EXISTS") || imapIsWord(word, "EXPUNGE") || imapIsWord(word, "FETCH"))
            session->notices++;
    }
}

static int sessionByte(void *source, char *byte)
{
    ImapSession *session = (ImapSession *)source;
    return lineGetByte(session->stream, byte, session->deadline);
}

int imapReadOne(ImapSession *session, ImapResponse *response)
{
    return imapReadHooked(sessionByte, session, response, session->hooks);
}

// Reads untagged data until the command's tagged completion. A tag that is
// not the command's, or a continuation the command did not ask for, fails
// it: the two sides no longer agree on what is being answered.
int imapAwaitCompletion(ImapSession *session, bool continuationAllowed)
{
    static thread_local ImapResponse response;
    for (;;) {
        if (!imapReadOne(session, &response)) return IMAP_DONE_FAILED;
        const char *text = response.text;
        if (text[0] == '*' && text[1] == ' ') {
            imapReadUntagged(session, &response);
            if (session->bye) return IMAP_DONE_FAILED;
            continue;
        }
        if (text[0] == '+') return continuationAllowed ? IMAP_DONE_CONTINUE : IMAP_DONE_FAILED;
        size_t tagLength = strlen(session->tag);
        if (strncmp(text, session->tag, tagLength) != 0 || text[tagLength] != ' ') return IMAP_DONE_FAILED;
        const char *p = text + tagLength + 1;
        char status[16];
        if (!imapNextToken(&p, status, sizeof status)) return IMAP_DONE_FAILED;
        if (imapIsWord(status, "OK")) {
            imapReadStatusCode(session, p);
            return IMAP_DONE_OK;
        }
        session->refused = imapIsWord(status, "NO") || imapIsWord(status, "BAD");
        if (imapIsWord(status, "NO")) return IMAP_DONE_NO;
        if (imapIsWord(status, "BAD")) return IMAP_DONE_BAD;
        return IMAP_DONE_FAILED;
    }
}

/* Sending */

void imapStartPhase(ImapSession *session)
{
    session->deadline = lineNow() + lineTimeout();
}

// Sends "tag command\r\n" with a new tag; the phase deadline starts anew.
int imapSendCommand(ImapSession *session, const char *command)
{
    session->refused = 0;
    char line[IMAP_COMMAND_SIZE];
    snprintf(session->tag, sizeof session->tag, "a%u", ++session->tagNumber);
    int length = snprintf(line, sizeof line, "%s %s\r\n", session->tag, command);
    imapStartPhase(session);
    if (length < 0 || length >= (int)sizeof line) return 0;
    int sent = lineSend(session->stream, line);
    explicit_bzero(line, sizeof line);
    return sent;
}

int imapSendLongCommand(ImapSession *session, const std::string &command)
{
    session->refused = 0;
    snprintf(session->tag, sizeof session->tag, "a%u", ++session->tagNumber);
    imapStartPhase(session);
    if (command.size() > IMAP_LONG_COMMAND_MAX || command.find_first_of("\r\n") != std::string::npos) return 0;
    std::string line = std::string(session->tag) + " " + command + "\r\n";
    return lineSend(session->stream, line.c_str());
}

int imapLongCommand(ImapSession *session, const std::string &command)
{
    if (!imapSendLongCommand(session, command)) return IMAP_DONE_FAILED;
    return imapAwaitCompletion(session, false);
}

int imapSimpleCommand(ImapSession *session, const char *command)
{
    if (!imapSendCommand(session, command)) return IMAP_DONE_FAILED;
    return imapAwaitCompletion(session, false);
}

// A quoted string holds any printable ASCII, with '"' and '\' escaped; the
// cases that need a literal are every other byte (CR, LF and 8-bit bytes
// above all), which no quoting can carry.
int imapQuotable(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p < 0x20 || *p > 0x7E) return 0;
    return 1;
}

int imapAppendQuoted(char *out, size_t size, const char *text)
{
    size_t n = strlen(out);
    if (n + 1 >= size) return 0;
    out[n++] = '"';
    for (const char *p = text; *p; p++) {
        if (n + 3 >= size) return 0;
        if (*p == '"' || *p == '\\') out[n++] = '\\';
        out[n++] = *p;
    }
    out[n++] = '"';
    out[n] = '\0';
    return 1;
}
