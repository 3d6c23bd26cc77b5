// Control-program services: event semaphores, sleep, path search, threads.
// Event semaphores may be used from any thread.
#pragma once

#include "types.h"

/* Results */
#define NO_ERROR               0u
#define ERROR_FILE_NOT_FOUND   2u
#define ERROR_INVALID_HANDLE   6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BUFFER_OVERFLOW  111u
#define ERROR_PROC_NOT_FOUND   127u
#define ERROR_ALREADY_POSTED   299u
#define ERROR_ALREADY_RESET    300u
#define ERROR_TIMEOUT          640u

#define SEM_INDEFINITE_WAIT    0xFFFFFFFFu

/* DosSearchPath flags */
#define SEARCH_CUR_DIRECTORY   0x0001u
#define SEARCH_ENVIRONMENT     0x0002u
#define SEARCH_IGNORENETERRS   0x0004u

/* Event semaphores */
APIRET DosCreateEventSem(PCSZ pszName, HEV *phev, ULONG flAttr, BOOL fState);
APIRET DosPostEventSem(HEV hev);
APIRET DosResetEventSem(HEV hev, ULONG *pulPostCt);
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);
APIRET DosCloseEventSem(HEV hev);
/* A descriptor that polls readable while the event is posted (or after it is
   closed), for waiting on the event and a socket at once; -1 when none. It
   stays valid until the event is closed. */
int    DosEventSemFd(HEV hev);

/* Time and files */
APIRET DosSleep(ULONG msec);
APIRET DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, char *pBuf, ULONG cbBuf);

/* Modules: parts of the program loaded at run time, <name>.so along the
   program's library path. pszName receives the loader's reason on failure
   (cbName bytes; may be null). DosQueryProcAddr finds an entry by name
   (ulOrdinal 0). Any thread may call them. */
typedef void (*PFN)(void);
APIRET DosLoadModule(PSZ pszName, ULONG cbName, PCSZ pszModname, HMODULE *phmod);
APIRET DosQueryProcAddr(HMODULE hmod, ULONG ulOrdinal, PCSZ pszName, PFN *ppfn);
APIRET DosFreeModule(HMODULE hmod);

/* Threads: starts fn(arg) on a new thread; gives its id, or -1 on failure.
   stack must be null; every thread gets at least 256 KiB of stack. */
int    beginThread(void (*fn)(void *), void *stack, unsigned stackSize, void *arg);

/* Diagnostics: one line on standard output, flushed at once. */
void   diag(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
