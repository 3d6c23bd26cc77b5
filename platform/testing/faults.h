// Services for tests only, from the platform_testing library that only tests
// link: the program carries none of them.
//
// Fault injection makes a named platform operation fail. Off unless a test
// turns it on, by these calls or by the environment variable PLATFORM_FAULTS,
// a list such as "WinCreateWindow;resource=12". Names: WinCreateWindow,
// beginThread, DosCreateEventSem, DevOpenDC and GpiCreatePS (as if out of
// resources), PrfOpenProfile, PrfCloseProfile, and resource (a missing
// resource; the id is the resource id).
#pragma once

#include "platform/types.h"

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

// Resources for tests, by the name res/resources.cmake gives them, such as
// "dialog/30": Set puts data in place of that resource, or makes it missing
// when cb is negative, until Clear. Query copies up to cb bytes of what the
// program would read now and gives its whole size, or -1 when it is missing.
void PlatformSetTestResource(const char *name, const void *data, LONG cb);
void PlatformClearTestResources();
LONG PlatformQueryResource(const char *name, void *buffer, LONG cb);

// Dialog units for tests: the dialog font's average character width and
// character height in pixels, in place of the font's own (0, 0: the font's).
void PlatformSetDialogFontMetrics(LONG cxChar, LONG cyChar);

// A control of a dialog as the user meets it, for tests.
struct PLATFORMCONTROL {
    HWND  hwnd;
    ULONG cls;           // low word of its WC_* class: 3 button, 5 static, 6 entry field, 10 MLE, 32 spin
    ULONG id;            // window id
    ULONG style;         // as the template gave it
    BOOL  visible;
    BOOL  tabStop;       // Tab moves the focus to it
    BOOL  isDefault;     // a push button that Enter presses
    BOOL  readOnly;      // the user cannot change its text
    BOOL  unreadable;    // shows no readable characters for its text
    BOOL  wordWrap;      // an MLE that wraps long lines at word boundaries
    BOOL  border;        // an MLE with a border
    BOOL  tabMovesFocus; // an MLE that leaves the Tab key to move the focus
    LONG  tabStopPixels; // an MLE's distance between tab stops
    LONG  textLimit;     // an entry field's most characters
    LONG  lower, upper;  // a spin button's limits
    LONG  shownCx;       // size of the picture a static shows now, pixels; 0 for none
    LONG  shownCy;
    BOOL  alignRight;    // text aligned to the right
};
// The index-th control of the dialog in creation order (0 first). FALSE when
// there is no such dialog or control.
BOOL PlatformQueryControl(HWND hwndDlg, ULONG index, PLATFORMCONTROL *info);
// The controls that Tab visits from the first, in order, each once; gives
// how many were written (at most max).
ULONG PlatformDialogTabOrder(HWND hwndDlg, HWND *ahwnd, ULONG max);
// The control that has the keyboard focus in its dialog, or 0.
HWND PlatformFocusWindow(HWND hwndDlg);
// Live windows and dialog controls, for tests that nothing is left behind.
ULONG PlatformWindowCount();
// Sends a key to a window (the dialog or a control) as if typed while it has
// the focus, which a control then gets: a character, or one of these.
#define PLATFORM_KEY_ESCAPE 0x1B
#define PLATFORM_KEY_ENTER  0x0D
#define PLATFORM_KEY_TAB    0x09
#define PLATFORM_KEY_BACKSPACE 0x08
#define PLATFORM_KEY_END    0x100
BOOL PlatformPressKey(HWND hwnd, ULONG key);
// Closes a window as the window manager's close button does.
BOOL PlatformCloseWindow(HWND hwnd);

// The text WinSetToolTip gave a window, into pszBuffer (at most cchMax - 1
// bytes and a NUL); its length, or -1 for a handle that is no window.
LONG PlatformQueryToolTip(HWND hwnd, LONG cchMax, PSZ pszBuffer);
