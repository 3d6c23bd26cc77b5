// OAuth 2.0 against an OpenID issuer: the sign-in in the browser
// (authorization code with PKCE, the redirect to a one-request server on
// 127.0.0.1) and the refresh of an access token. The HTTP work runs in a
// module of its own (pollnap-oauth.so, on Qt Network), loaded at the first
// call, on a thread of its own; a caller on any thread waits for its answer.
// Every connection is HTTPS, verified as the mail connections are (the
// system's trust store, or SSL_CERT_FILE alone where it is set), and goes
// only to the issuer and the endpoints its discovery document names.
#pragma once

#include "types.h"

/* Why an OAuth 2.0 call failed */
enum OAuthReason {
    OAUTH_OK = 0,                 // done
    OAUTH_NO_MODULE,              // the module could not be loaded
    OAUTH_UNREACHABLE,            // the issuer could not be reached, or its TLS failed
    OAUTH_BAD_ISSUER,             // the issuer or an endpoint is no https:// URL, or its discovery
                                  // document is not one
    OAUTH_REFUSED,                // the issuer refused the grant (a revoked or expired refresh
                                  // token, a wrong client): signing in again is needed
    OAUTH_DENIED,                 // the sign-in in the browser was declined or failed there
    OAUTH_BAD_REDIRECT,           // the browser came back with another state, or no code
    OAUTH_NO_BROWSER,             // the browser could not be started
    OAUTH_TIMEOUT,                // no answer in time (the browser's: the sign-in's wait)
    OAUTH_STOPPED,                // OAuthStop ended it, or came before it
    OAUTH_FAILED,                 // the issuer's answer made no sense
};

// The client as registered with the issuer.
struct OAuthClient {
    PCSZ issuer;                  // https:// URL; its discovery document is
                                  // <issuer>/.well-known/openid-configuration
    PCSZ client;                  // client id
    PCSZ secret;                  // client secret; "" for none
    PCSZ scope;                   // scopes, separated by spaces; "" to ask for none
    PCSZ loginHint;               // the user, for the issuer's account chooser; "" for none
};

#define OAUTH_ACCESS_SIZE  16384  // bytes of an access token, its zero included
#define OAUTH_REFRESH_SIZE 8192   // bytes of a refresh token, its zero included

struct OAuthTokens {
    char access[OAUTH_ACCESS_SIZE];     // the access token, zero-ended
    ULONG accessLength;                 // its bytes
    LONG expiresIn;                     // its seconds to live; 0 when the issuer said none
    char refresh[OAUTH_REFRESH_SIZE];   // a refresh token the issuer gave with it, zero-ended
    ULONG refreshLength;                // its bytes; 0 when it gave none (the old one stays)
};

/* Sign-in and refresh */
// The sign-in in the browser ($BROWSER when set, else xdg-open, started
// without a shell, with the authorization URL as its one argument): waits
// for the browser's one request to the redirect at most ulWaitMs ms, and
// then trades the code for the tokens: an OAuthReason.
ULONG OAuthSignIn(const OAuthClient *client, ULONG ulWaitMs, OAuthTokens *tokens);
// A new access token for the refresh token: an OAuthReason.
ULONG OAuthRefresh(const OAuthClient *client, PCSZ pszRefresh, OAuthTokens *tokens);
// Overwrites both tokens in a way the compiler keeps.
void  OAuthClearTokens(OAuthTokens *tokens);
// Ends the call under way at once and fails every later one: for stopping
// the worker. Any thread.
void  OAuthStop();
// The reason for a person ("the issuer could not be reached").
PCSZ  OAuthReasonText(ULONG reason);
