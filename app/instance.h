// One hamster per profile: the first run on a profile holds a lock on a file
// named after it; a later run on the same profile asks the first to come
// forward and ends, and a copy under another name has a lock of its own.
#pragma once

#include <csignal>

#define SIGNAL_COME_FORWARD SIGUSR1   // sent by a later run to the one that holds the lock

// 1 when this run watches the profile (or no lock could be had, and it runs
// as if alone, after a line); 0 when another run holds it and was asked to
// come forward, after a line.
int instanceClaim();
