// Keyring services: one secret per program, server and user, kept by the
// desktop's keyring (a Secret Service such as GNOME Keyring or KeePassXC, or
// KWallet on a KDE desktop) on the session bus. Any thread may call them,
// after WinInitialize; each waits for the keyring a bounded time.
//
// Nothing here starts a bus, a keyring or an unlock prompt: where the session
// bus, the keyring's service or an unlocked keyring is missing, a call fails
// at once and says which. The secret's item carries the program name, the
// server and the user, so two programs, or two accounts, never share one.
#pragma once

#include "types.h"

/* Why a keyring call failed */
enum SecretReason {
    SECRET_OK = 0,                // done
    SECRET_NO_BUS,                // no session bus is named, or it cannot be reached
    SECRET_NO_SERVICE,            // no keyring service runs on the bus
    SECRET_LOCKED,                // the keyring is locked (or has no default collection)
    SECRET_REFUSED,               // the keyring refused access
    SECRET_NOT_FOUND,             // no secret is stored for the program, server and user
    SECRET_TOO_LONG,              // the stored secret does not fit the buffer
    SECRET_NO_ANSWER,             // the keyring did not answer in time
    SECRET_FAILED,                // anything else the keyring reported
};

/* Secrets */
// Stores cbData bytes of pData (UTF-8 text) as the secret of pszApp, pszServer
// and pszUser, over the one stored before: a SecretReason.
ULONG PrfWriteSecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser, const void *pData, ULONG cbData);
// The secret into pBuffer, whose size is *pulBufferLength: SECRET_OK with
// *pulBufferLength the number of bytes and a zero byte behind them when they
// leave room for it; otherwise the reason, with *pulBufferLength 0.
ULONG PrfQuerySecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser, void *pBuffer, ULONG *pulBufferLength);
// Removes the secret: SECRET_OK also when there was none.
ULONG PrfDeleteSecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser);
// The reason for a person, to follow "no keyring: " ("no session bus").
PCSZ  PrfSecretReasonText(ULONG reason);
// The time each call waits for the keyring at most, in ms; 5000 at start.
void  PrfSetSecretTimeout(ULONG ms);
