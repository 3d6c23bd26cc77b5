// Stand-in until the worker is built: no worker runs.
#include "mailwatch/biff.h"

int biffStart() { return 1; }
void biffWake() {}
void biffStop() {}
