// The setup dialog.
#pragma once

#include "platform/types.h"

int runSetupDialog(HWND hwndOwner);   // 1 when closed with OK, else 0
