// What the hamster tells beyond its picture: a status text on the window
// (the account, the state in words, the last check's count and time, the
// cause of a failure, the newest message told of) and a desktop notification
// when a check finds new mail (the worker tells which is new: mailwatch/newmail.h).
#pragma once

#include "platform/types.h"

#define HOVER_QUIET_MS 10000   // ms after a check's end in which a hover wakes no check
#define NOTICE_GAP_MS  10000   // ms between two new-mail notices at least
// Posted to the window by a timer when a notice held back may be shown;
// mp1, mp2 0. The window hands it to statusNoticeDue.
#define STATUS_NOTICE_DUE (0x1000 + 0x11)   // WM_USER + 0x11, beside BIFF_SHOW

void statusInit(int notify);            // notify: the profile's NOTIFY (settings/prefs.h)
void statusSetNotify(int notify);       // NOTIFY changed in the setup dialog: for the next notice on
void statusSetSound(int sound);         // the profile's SOUND (settings/extras.h); 1 until set
void statusShown();                     // the hamster is on the screen: asks the notification service ahead
void statusShow(HWND hwnd, ULONG msg);  // after a state message: the text, and maybe a notice
int  statusHoverWakes();                // 1 when a pointer move starts a check now (it then counts as woken)
void statusNoticeDue(HWND hwnd);        // after STATUS_NOTICE_DUE: shows a notice held back
// After WM_NOTIFYACTION and WM_NOTIFYCLOSED, with their id and action or
// reason: an action on the hamster's notice opens the mail reader; its
// closing is remembered, so that it is neither withdrawn nor replaced.
void statusNoticeAction(ULONG id, ULONG action);
void statusNoticeClosed(ULONG id, ULONG reason);
// The status text for a state message and a check (null: none yet), into
// text of size bytes. For the window and its tests.
void statusText(ULONG msg, const struct BiffCheck *check, char *text, int size);
