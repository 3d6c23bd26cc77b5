// Fault injection for tests: makes a named platform operation fail.
// Off unless a test turns it on, by these calls or by the environment
// variable PLATFORM_FAULTS, a list such as "WinCreateWindow;GpiLoadBitmap=12".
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
