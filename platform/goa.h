// Online accounts: the mail accounts the desktop keeps in GNOME Online
// Accounts (org.gnome.OnlineAccounts on the session bus), their IMAP
// server and the access token or password each hands out. Any thread may
// call them, after WinInitialize; each waits for the service a bounded time.
//
// Nothing here starts a bus. The service itself may be started by the bus:
// a profile that names it asks for it.
#pragma once

#include "types.h"

/* Why an online-accounts call failed */
enum GoaReason {
    GOA_OK = 0,                   // done
    GOA_NO_BUS,                   // no session bus is named, or it cannot be reached
    GOA_NO_SERVICE,               // GNOME Online Accounts does not answer on the bus
    GOA_NOT_FOUND,                // no mail account of that user (or its mail is switched off)
    GOA_ATTENTION,                // the account needs the user to sign in again
    GOA_NO_ANSWER,                // the service did not answer in time
    GOA_FAILED,                   // anything else the service reported
};

#define GOA_PATH_SIZE 256         // an account's object path, its zero included
#define GOA_HOST_SIZE 256         // its IMAP server as the account names it, its zero included

// A mail account as the service describes it.
struct GoaMailAccount {
    char path[GOA_PATH_SIZE];     // its object under /org/gnome/OnlineAccounts/Accounts/
    char imapHost[GOA_HOST_SIZE]; // ImapHost: "name" or "name:port"; "" without IMAP
    BOOL imapSsl;                 // ImapUseSsl: TLS from the first byte
    BOOL imapStartTls;            // ImapUseTls: STARTTLS
    BOOL oauth2;                  // TRUE: OAuth2Based, a token; FALSE: PasswordBased, a password
    BOOL attentionNeeded;         // AttentionNeeded: its credentials are no longer good
};

/* Accounts */
// The first mail account whose EmailAddress or ImapUserName is pszUser (ASCII
// case aside), mail not disabled, into *account: a GoaReason. An account
// that needs attention is found and says so in attentionNeeded.
ULONG GoaFindMailAccount(PCSZ pszUser, GoaMailAccount *account);
// Asks the service to check the account's credentials anew (EnsureCredentials):
// GOA_OK, or GOA_ATTENTION when they are no longer good.
ULONG GoaEnsureCredentials(PCSZ pszPath);
// A current access token (GetAccessToken) into pBuffer, whose size is
// *pulLength: GOA_OK with *pulLength its bytes, a zero behind them, and
// *plExpiresIn its seconds left (0: unknown); else the reason, *pulLength 0.
ULONG GoaQueryAccessToken(PCSZ pszPath, void *pBuffer, ULONG *pulLength, LONG *plExpiresIn);
// The password of a password-based account (GetPassword with pszId, such as
// "imap-password"), as GoaQueryAccessToken gives a token.
ULONG GoaQueryPassword(PCSZ pszPath, PCSZ pszId, void *pBuffer, ULONG *pulLength);
// The reason for a person ("no session bus").
PCSZ  GoaReasonText(ULONG reason);
