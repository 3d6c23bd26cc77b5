/*
 * Reads the thread's capability sets, edits only the effective one and writes them back; the
 * permitted set stays, so a later call can restore them.
 */
#include "tests/support/overrides.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

bool setOverrides(bool on)
{
    // Version 3 splits each set over two 32-bit words, hence data[2].
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // Masked with permitted, since capset refuses the whole call if effective exceeds it.
        if (on)
            data[cap / 32].effective |= data[cap / 32].permitted & (1u << (cap % 32));
        else
            data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}
