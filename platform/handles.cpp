// Handle numbers and the per-thread last error.
#include "platform/internal.h"

#include <atomic>

namespace platform {

TestSeam testSeam;   // all null: see internal.h

// Above HWND_DESKTOP (1) and HWND_TOP (3), and well clear of small integers
// that a caller might pass by mistake.
static std::atomic<ULONG> nextHandle{0x00010000};

ULONG newHandle()
{
    ULONG h = nextHandle.fetch_add(1);
    return h ? h : nextHandle.fetch_add(1);
}

static thread_local ULONG lastError;

void setLastError(ULONG code) { lastError = code; }

}  // namespace platform

ULONG WinGetLastError(HAB)
{
    ULONG code = platform::lastError;
    platform::lastError = 0;
    return code;
}
