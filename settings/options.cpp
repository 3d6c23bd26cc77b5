// Stand-in until the account options are built.
#include "settings/options.h"

void applyAccountOptions(int, char **) {}
