// Stand-in until the icon reader is built: no icon.
#include "platform/internal.h"
#include "platform/win.h"

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG) { return NULLHANDLE; }

namespace platform {
QIcon iconOf(HPOINTER) { return QIcon(); }
}  // namespace platform
