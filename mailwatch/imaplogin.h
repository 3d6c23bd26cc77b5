// The IMAP login on a session whose capabilities have been read: OAuth 2.0,
// AUTHENTICATE PLAIN or LOGIN, never in clear text (the session has TLS).
#pragma once

#include "mailwatch/sasl.h"

struct ImapSession;

// 1 when the server offers the OAuth 2.0 mechanism (a SaslMechanism) by
// its capabilities, else 0; the cause of a check it fails for is
// imapUnoffered's.
int imapOffers(const ImapSession *session, int mechanism);
int imapUnoffered(int mechanism);   // SERVER_CAUSE_NO_XOAUTH2 or SERVER_CAUSE_NO_OAUTHBEARER

// 1 when logged in, with the capabilities read anew; else 0, with the
// session's refused set when the server said NO or BAD. oauth null: the
// usual logins with password; else password is the access token.
int imapLogIn(ImapSession *session, const SaslLogin *oauth, const char *user, const char *password);
