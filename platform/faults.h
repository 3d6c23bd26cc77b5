// Fault injection for tests: makes a named platform operation fail.
// Off unless a test turns it on, by these calls or by the environment
// variable PLATFORM_FAULTS, a list such as "WinCreateWindow;resource=12".
// Names: WinCreateWindow, beginThread, DosCreateEventSem, resource (a missing
// resource; the id is the resource id), and those the other modules document.
#pragma once

#include "types.h"

void PlatformSetFault(const char *op, ULONG id = 0);   // id 0: every id
void PlatformClearFaults();
BOOL PlatformFault(const char *op, ULONG id = 0);      // TRUE when op should fail

// A fixed desktop size and pointer position for tests, in place of the real
// screen's and pointer's; off (0, 0 / unset) unless a test sets them.
void PlatformSetTestDesktop(LONG cx, LONG cy);
void PlatformSetTestPointer(LONG x, LONG y);

// How many times DosPostEventSem has posted a live event semaphore so far, so
// that a test can see a wake reach a worker's event without racing the worker.
ULONG PlatformEventPosts();

// What a window or an icon shows, for tests: cx by cy pixels as 0xAARRGGBB,
// rows from the top as on the screen. A window is drawn by its own paint over
// black; an icon at that size, transparent where its mask says. FALSE for a
// handle that is no window, or no icon.
BOOL PlatformWindowPixels(HWND hwnd, ULONG *pixels, LONG cx, LONG cy);
BOOL PlatformPointerPixels(HPOINTER hptr, ULONG *pixels, LONG cx, LONG cy);

// Dialogs, for tests: fn(hwndDlg, arg) runs each time a dialog has been shown,
// inside its modal run, so a test can drive it (0 turns the hook off). The
// innermost dialog running now, or 0.
typedef void (*PFNDLGHOOK)(HWND hwndDlg, void *arg);
void PlatformSetDialogHook(PFNDLGHOOK fn, void *arg);
HWND PlatformActiveDialog();

// The text WinSetToolTip gave a window, into pszBuffer (at most cchMax - 1
// bytes and a NUL); its length, or -1 for a handle that is no window.
LONG PlatformQueryToolTip(HWND hwnd, LONG cchMax, PSZ pszBuffer);
