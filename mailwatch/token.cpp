// Token sources for the worker: the desktop's online accounts, and an
// issuer signed in with in the browser, its refresh token in the keyring.
#include "mailwatch/token.h"

#include "mailwatch/sasl.h"
#include "mailwatch/server.h"
#include "platform/dos.h"
#include "platform/goa.h"
#include "platform/oauth.h"
#include "platform/secret.h"
#include "settings/identity.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

// Client ids a distribution registered for the known issuers, set by the
// build's options; none by default: pollnap ships none.
#ifndef POLLNAP_GOOGLE_CLIENT_ID
#define POLLNAP_GOOGLE_CLIENT_ID ""
#endif
#ifndef POLLNAP_GOOGLE_CLIENT_SECRET
#define POLLNAP_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef POLLNAP_MICROSOFT_CLIENT_ID
#define POLLNAP_MICROSOFT_CLIENT_ID ""
#endif

#define TOKEN_MARGIN_S 60   // s before its end at which an access token counts as expired

typedef std::chrono::steady_clock Clock;

// The issuers whose scopes are known: matched as the issuer's URL begins.
struct KnownIssuer {
    const char *prefix;        // the issuer's URL begins so (any case)
    const char *imapScope;     // scopes for an IMAP login
    const char *popScope;      // scopes for a POP3 login
    const char *client;        // the build's client id; "" none
    const char *secret;        // the build's client secret; "" none
};

static const KnownIssuer knownIssuers[] = {
    {"https://accounts.google.com", "https://mail.google.com/", "https://mail.google.com/", POLLNAP_GOOGLE_CLIENT_ID,
     POLLNAP_GOOGLE_CLIENT_SECRET},
    {"https://login.microsoftonline.com/", "https://outlook.office.com/IMAP.AccessAsUser.All offline_access",
     "https://outlook.office.com/POP.AccessAsUser.All offline_access", POLLNAP_MICROSOFT_CLIENT_ID, ""},
};

// What the sign-in left for later logins: the calling thread's (the
// worker's, or that of pollnap --sign-in).
static struct {
    std::string source;        // issuer, client and user the two below belong to
    std::string access;        // the access token; "" none
    Clock::time_point expires; // when it counts as expired: TOKEN_MARGIN_S before its end
    std::string refresh;       // a refresh token no keyring took, for this run only; "" none
    bool refused;              // the issuer refused the refresh token: none is asked again until
                               // a sign-in
} kept;

static void forget(std::string *text)
{
    if (!text->empty()) explicit_bzero(&(*text)[0], text->size());
    text->clear();
}

static const KnownIssuer *knownIssuer(const char *issuer)
{
    for (const KnownIssuer &known : knownIssuers)
        if (strncasecmp(issuer, known.prefix, strlen(known.prefix)) == 0) return &known;
    return nullptr;
}

static int fail(TokenLogin *login, int cause, const char *detail)
{
    snprintf(login->detail, sizeof login->detail, "%s", detail);
    return serverFail(cause, -2);
}

/* Online accounts */

// The account's IMAP server as a host form: imaps:// or imap:// (STARTTLS)
// as the account says; one that names neither has no clear-text IMAP login
// to offer. 0 when it names no server.
static int goaHost(const GoaMailAccount *account, char host[ACCOUNT_TEXT_SIZE])
{
    if (!account->imapHost[0] || (!account->imapSsl && !account->imapStartTls)) return 0;
    char form[GOA_HOST_SIZE + 16];
    snprintf(form, sizeof form, "%s%s", account->imapSsl ? "imaps://" : "imap://", account->imapHost);
    setAccountText(host, form);
    return 1;
}

// The cases: no bus or no service: no token; no account of the user, or one
// that needs attention: sign in again in the desktop's settings; else the
// account.
static int findGoaAccount(const AccountSettings *account, GoaMailAccount *goa, TokenLogin *login)
{
    ULONG reason = GoaFindMailAccount(account->user, goa);
    if (reason == GOA_NOT_FOUND) return fail(login, SERVER_CAUSE_GOA_SIGN_IN, "(no online account of this user)");
    if (reason != GOA_OK) {
        char detail[TOKEN_DETAIL_SIZE];
        snprintf(detail, sizeof detail, "(%s)", GoaReasonText(reason));
        return fail(login, SERVER_CAUSE_GOA, detail);
    }
    if (goa->attentionNeeded) return fail(login, SERVER_CAUSE_GOA_SIGN_IN, "(the account needs attention)");
    return 1;
}

static int prepareGoa(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login)
{
    GoaMailAccount goa;
    if (findGoaAccount(account, &goa, login) != 1) return -2;
    if (!account->host[0] && !goaHost(&goa, login->host))
        return fail(login, SERVER_CAUSE_GOA, "(the online account names no IMAP server over TLS)");
    login->mechanism = !goa.oauth2 ? SASL_NONE : extras->auth == AUTH_OAUTHBEARER ? SASL_OAUTHBEARER : SASL_XOAUTH2;
    return 1;
}

// A token, or a password-based account's IMAP password, fresh from the
// service; after a refusal the service checks the credentials first, which
// marks an account whose sign-in has ended.
static int fetchGoa(const AccountSettings *account, TokenLogin *login, bool again)
{
    GoaMailAccount goa;
    if (findGoaAccount(account, &goa, login) != 1) return -2;
    if (again && GoaEnsureCredentials(goa.path) == GOA_ATTENTION)
        return fail(login, SERVER_CAUSE_GOA_SIGN_IN, "(the account needs attention)");
    ULONG length = sizeof login->secret;
    LONG expiresIn = 0;
    ULONG reason = goa.oauth2 ? GoaQueryAccessToken(goa.path, login->secret, &length, &expiresIn)
                              : GoaQueryPassword(goa.path, "imap-password", login->secret, &length);
    if (reason == GOA_ATTENTION) return fail(login, SERVER_CAUSE_GOA_SIGN_IN, "(the account needs attention)");
    if (reason != GOA_OK) {
        char detail[TOKEN_DETAIL_SIZE];
        snprintf(detail, sizeof detail, "(%s)", GoaReasonText(reason));
        return fail(login, SERVER_CAUSE_GOA, detail);
    }
    return 1;
}

/* An issuer */

// The client as the profile, the keyring and the build name it; the texts
// live in the strings given, which the caller clears.
struct IssuerClient {
    OAuthClient client;
    std::string id, secret, scope;
};

static int issuerClient(const AccountSettings *account, const AccountExtras *extras, const char *host,
                        IssuerClient *c, TokenLogin *login)
{
    const KnownIssuer *known = knownIssuer(extras->token);
    c->id = extras->client[0] ? extras->client : known ? known->client : "";
    if (c->id.empty()) return fail(login, SERVER_CAUSE_NO_CLIENT, "");
    c->secret = extras->clientSecret;
    if (c->secret.empty() && extras->client[0]) {
        char secret[SETTING_LINE_SIZE];
        if (fetchClientSecret(extras->token, extras->client, secret, sizeof secret) == SECRET_OK) c->secret = secret;
        explicit_bzero(secret, sizeof secret);
    }
    if (c->secret.empty() && known && !extras->client[0]) c->secret = known->secret;
    bool imap = serverProtocolOf(host) == SERVER_IMAP;
    c->scope = extras->scope[0] ? extras->scope : !known ? "" : imap ? known->imapScope : known->popScope;
    c->client = {extras->token, c->id.c_str(), c->secret.c_str(), c->scope.c_str(), account->user};
    return 1;
}

static void clearClient(IssuerClient *c)
{
    forget(&c->secret);
}

static std::string sourceOf(const AccountSettings *account, const AccountExtras *extras)
{
    return std::string(extras->token) + '\n' + extras->client + '\n' + account->user;
}

// The kept access token, and a refresh token kept for this run, belong to
// one issuer, client and user: another one forgets them.
static void keepFor(const std::string &source)
{
    if (kept.source == source) return;
    forget(&kept.access);
    forget(&kept.refresh);
    kept.refused = false;
    kept.source = source;
}

static void keepAccess(const OAuthTokens *tokens)
{
    kept.access.assign(tokens->access, tokens->accessLength);
    LONG life = tokens->expiresIn > TOKEN_MARGIN_S ? tokens->expiresIn - TOKEN_MARGIN_S : 0;
    kept.expires = Clock::now() + std::chrono::seconds(life);
}

// The refresh token: the one kept for this run, else the keyring's. "" none.
static std::string refreshToken(const AccountSettings *account, const AccountExtras *extras)
{
    if (!kept.refresh.empty()) return kept.refresh;
    std::string token(OAUTH_REFRESH_SIZE, '\0');
    ULONG length = OAUTH_REFRESH_SIZE - 1;
    if (PrfQuerySecret(programName, extras->token, account->user, &token[0], &length) != SECRET_OK) length = 0;
    std::string found(token.data(), length);
    forget(&token);
    return found;
}

// A refresh token into the keyring, or for this run where none takes it: 1
// when the keyring holds it; else 0 with the keyring's reason in why.
static int keepRefresh(const AccountSettings *account, const AccountExtras *extras, const char *token, ULONG length,
                       char *why, size_t size)
{
    ULONG reason = PrfWriteSecret(programName, extras->token, account->user, token, length);
    if (reason == SECRET_OK) {
        forget(&kept.refresh);
        return 1;
    }
    kept.refresh.assign(token, length);
    snprintf(why, size, "no keyring: %s: the refresh token is kept for this run only", PrfSecretReasonText(reason));
    return 0;
}

// The cases: a kept access token with more than a minute left, and no
// refusal since: that one; no refresh token: sign in; the issuer refuses
// the refresh token: sign in again (the token is not asked again in this
// run); the issuer
// cannot be asked: no login this time; else the new access token, and a new
// refresh token where the issuer gave one.
static int fetchIssuer(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login, bool again)
{
    keepFor(sourceOf(account, extras));
    if (!again && !kept.access.empty() && Clock::now() < kept.expires) {
        snprintf(login->secret, sizeof login->secret, "%s", kept.access.c_str());
        return 1;
    }
    forget(&kept.access);
    IssuerClient c;
    if (issuerClient(account, extras, login->host, &c, login) != 1) return -2;
    if (kept.refused) {
        clearClient(&c);
        return fail(login, SERVER_CAUSE_SIGN_IN, "(the issuer refused the refresh token)");
    }
    std::string refresh = refreshToken(account, extras);
    if (refresh.empty()) {
        clearClient(&c);
        return fail(login, SERVER_CAUSE_SIGN_IN, "(Sign in... in the setup dialog's More part, or pollnap --sign-in)");
    }
    OAuthTokens *tokens = new (std::nothrow) OAuthTokens;
    if (!tokens) {
        clearClient(&c);
        forget(&refresh);
        return fail(login, SERVER_CAUSE_ISSUER, "(out of memory)");
    }
    ULONG reason = OAuthRefresh(&c.client, refresh.c_str(), tokens);
    int result = 1;
    if (reason == OAUTH_OK) {
        keepAccess(tokens);
        snprintf(login->secret, sizeof login->secret, "%s", kept.access.c_str());
        char why[TOKEN_DETAIL_SIZE];
        if (tokens->refreshLength && strcmp(tokens->refresh, refresh.c_str()) != 0 &&
            !keepRefresh(account, extras, tokens->refresh, tokens->refreshLength, why, sizeof why))
            diag("%s\n", why);
    } else if (reason == OAUTH_REFUSED) {
        forget(&kept.refresh);
        kept.refused = true;
        result = fail(login, SERVER_CAUSE_SIGN_IN, "(the issuer refused the refresh token)");
    } else {
        char detail[TOKEN_DETAIL_SIZE];
        snprintf(detail, sizeof detail, "(%s)", OAuthReasonText(reason));
        result = fail(login, SERVER_CAUSE_ISSUER, detail);
    }
    OAuthClearTokens(tokens);
    delete tokens;
    forget(&refresh);
    clearClient(&c);
    return result;
}

/* Token sources */

int tokenPrepare(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login)
{
    login->detail[0] = '\0';
    login->secret[0] = '\0';
    setAccountText(login->host, account->host);
    login->mechanism = extras->auth == AUTH_OAUTHBEARER ? SASL_OAUTHBEARER : SASL_XOAUTH2;
    if (tokenFromGoa(extras->token)) return prepareGoa(account, extras, login);
    return 1;
}

int tokenFetch(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login, bool again)
{
    login->detail[0] = '\0';
    if (tokenFromGoa(extras->token)) return fetchGoa(account, login, again);
    return fetchIssuer(account, extras, login, again);
}

void tokenClear(TokenLogin *login)
{
    explicit_bzero(login->secret, sizeof login->secret);
}

int tokenSignIn(const AccountSettings *account, const AccountExtras *extras, char *why, size_t size)
{
    snprintf(why, size, "%s", "");
    if (!extras->token[0] || tokenFromGoa(extras->token)) {
        snprintf(why, size, "TOKEN names no issuer to sign in with");
        return 0;
    }
    keepFor(sourceOf(account, extras));
    TokenLogin *login = new (std::nothrow) TokenLogin;
    OAuthTokens *tokens = new (std::nothrow) OAuthTokens;
    IssuerClient c;
    int kept_ = 0;
    if (!login || !tokens) {
        snprintf(why, size, "out of memory");
    } else if (tokenPrepare(account, extras, login) != 1 ||
               issuerClient(account, extras, login->host, &c, login) != 1) {
        snprintf(why, size, "%s", serverCauseText(serverLastCause()));
    } else {
        ULONG reason = OAuthSignIn(&c.client, TOKEN_SIGN_IN_WAIT, tokens);
        if (reason != OAUTH_OK) {
            snprintf(why, size, "%s", OAuthReasonText(reason));
        } else if (!tokens->refreshLength) {
            keepAccess(tokens);
            snprintf(why, size, "the issuer gave no refresh token (is offline access among the scopes?)");
        } else {
            keepAccess(tokens);
            kept.refused = false;
            kept_ = keepRefresh(account, extras, tokens->refresh, tokens->refreshLength, why, size);
        }
    }
    if (tokens) OAuthClearTokens(tokens);
    delete tokens;
    if (login) tokenClear(login);
    delete login;
    clearClient(&c);
    return kept_;
}

void tokenStop()
{
    OAuthStop();
}
