// The mail-check worker: a thread that checks the mailbox at the account's
// interval and when woken, and posts its state to the hamster window.
#pragma once

#include "mailwatch/newmail.h"
#include "platform/win.h"

#include <string>
#include <vector>

// State messages, posted to the window biffStart was given; mp2 is 0.
#define BIFF_WAIT (WM_USER + 1)   // asleep until the next check; mp1 0
#define BIFF_POLL (WM_USER + 2)   // a check is running; mp1 0
#define BIFF_MAIL (WM_USER + 3)   // mail found; mp1 the count, low 16 bits
#define BIFF_FAIL (WM_USER + 4)   // the check failed; mp1 its result, low 16 bits
#define BIFF_FOLDERS (WM_USER + 5) // the folders biffListFolders asked for are in; mp1 0

// The last check that ended, for the window's status text, the new-mail
// notice and the pause between hover wakes. Written by the worker before it
// posts the check's result, so a state message always finds its check here.
struct BiffCheck {
    ULONG checks;                 // checks ended since the worker started; 0: none yet
    int   result;                 // the check's result: the whole count, or a negative code
    int   cause;                  // its ServerCause (mailwatch/server.h)
    char  detail[160];            // what follows the cause's words, "(exit status 3)"; or ""
    long long when;               // when it ended: seconds since the epoch (time_t)
    ULONG ageMs;                  // how long ago it ended, in ms, as of the copy
    NewMail found;                // the messages it found new, with the newest's headers
};
int  biffLastCheck(BiffCheck *check);   // copies the record; 0 while no check has ended

// The profile's NOTIFY (settings/prefs.h) and ONMAIL ("" or null for none),
// before biffStart, and again when the setup dialog changes them (from the
// next check on): they decide what a check reads of new messages and what
// it runs.
void biffSetNotices(int notify, const char *onMail);
int  biffStart(HWND hwnd);         // 1 when the worker runs, posting its states to hwnd;
                                  // else 0 with nothing left open
// Start a check now, or right after the one under way: no wake is lost, and
// wakes that come together make one check. Harmless when no worker runs.
void biffWake();
// As biffWake, and the check first drops a kept IMAP session and makes a new
// one: after a suspend or a network change the old connection may be dead
// without either end knowing it.
void biffReconnect();
// Mark read, from a notice: the worker sets \Seen on the new messages found
// names (IMAP only: its UID range) in a session of its own, then checks at
// once. Only the latest request counts; one for found without a range, or
// over POP3, does nothing but the check.
void biffMarkRead(const NewMail *found);
// Sign in...: the worker signs in with TOKEN's provider in the browser (the
// account's TOKEN, CLIENT and SECRET as they are now), then checks at once.
void biffSignIn();
// The server's folders for the setup dialog's list: the check woken now
// also lists every folder (IMAP only), and BIFF_FOLDERS follows its state.
// 1, or 0 when no worker runs to list them (before the first start's
// account is set up).
int  biffListFolders();
// What the last listing brought: 1 with the names (UTF-8, in the server's
// order) and for each whether it is marked for junk, trash, sent mail,
// drafts or all mail; 0 with why in words (why gets size bytes).
int  biffListedFolders(std::vector<std::string> *names, std::vector<char> *special, char *why, size_t size);
void biffStop();                  // end the worker, waiting for it about 5 s at most
