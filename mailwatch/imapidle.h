// IDLE on a kept IMAP session (imapIdle, mailwatch/imap.h): its bounds, and
// the renewal time the tests shorten.
#pragma once

#define IMAP_IDLE_RENEW (29u * 60u * 1000u)   // ms: IDLE is sent anew before servers give up on it
#define IMAP_IDLE_LINES 1000    // untagged responses one IDLE reads before it ends for a recount
#define IMAP_IDLE_FLOODS 2      // IDLE commands in a row ended that way before the session is dropped

void imapSetIdleRenew(unsigned ms);     // for tests: IDLE's renewal time, IMAP_IDLE_RENEW at start
