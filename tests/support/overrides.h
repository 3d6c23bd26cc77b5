// As root, permission bits bind only without the capabilities that override
// them: tests of what a user without them meets drop those from the calling
// thread's effective set while they need it.
#pragma once

// Turns CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER on (as far as
// they are permitted) or off in the calling thread's effective set; true when
// the kernel took it.
bool setOverrides(bool on);
