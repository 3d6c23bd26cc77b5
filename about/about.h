// The about dialog.
#pragma once

#include "platform/types.h"

int runAboutDialog(HWND hwndOwner);   // 1 once the dialog has closed
