// Token sources: where the secret of a login comes from when the profile
// names TOKEN. TOKEN=goa takes the desktop's online account of the user
// (GNOME Online Accounts), its token (or, for a password-based account, its
// IMAP password) fresh before each login, and its IMAP server where HOST is
// empty. TOKEN=<issuer URL> signs in with the issuer in the browser once,
// keeps the refresh token in the keyring, and the access token in memory
// until a minute before it expires.
//
// The worker calls these before a login, on its own thread; the sign-in also
// runs on the thread of pollnap --sign-in, where no worker runs. The state
// kept between calls (the access token, a refresh token no keyring took) is
// that one thread's.
#pragma once

#include "settings/account.h"

#include <cstddef>

#define TOKEN_SECRET_SIZE 16384   // bytes of a token or password, its zero included
#define TOKEN_DETAIL_SIZE 160     // bytes of a failure's detail, its zero included

// What one login takes.
struct TokenLogin {
    char host[ACCOUNT_TEXT_SIZE];   // the server: HOST, or the online account's IMAP server
    int mechanism;                  // its SaslMechanism (mailwatch/sasl.h); SASL_NONE for a password
    char secret[TOKEN_SECRET_SIZE]; // the token or password, zero-ended; cleared by tokenClear
    char detail[TOKEN_DETAIL_SIZE]; // after a failure, what follows its cause's words; else ""
};

// The login's host and mechanism, before anything is fetched: 1, or the
// failure result of the step (serverFail, -2) with the detail. An online
// account that needs attention, or none of the user, fails here.
int  tokenPrepare(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login);
// The secret for the login into login->secret: 1, or serverFail(cause, -2)
// with the detail. again: the last one was refused, so a kept one is not
// good enough: the online account checks its credentials and hands out a
// new token; an issuer's refresh token is traded for a new access token.
int  tokenFetch(const AccountSettings *account, const AccountExtras *extras, TokenLogin *login, bool again);
// Overwrites the secret in a way the compiler keeps.
void tokenClear(TokenLogin *login);

/* Sign-in in the browser */
// The sign-in with TOKEN's issuer for the account's user: 1 when the
// refresh token is kept in the keyring; else 0, with why into why (size
// bytes): the sign-in's failure, or the keyring's, in which case the token
// is kept for this run only. Waits for the browser up to TOKEN_SIGN_IN_WAIT.
#define TOKEN_SIGN_IN_WAIT (5u * 60000u)   // ms
int  tokenSignIn(const AccountSettings *account, const AccountExtras *extras, char *why, size_t size);
// Ends a fetch or sign-in under way and fails every later one: for
// stopping the worker. Any thread.
void tokenStop();
