// The command line: the account pass and the placement pass.
#pragma once

void applyAccountOptions(int argc, char **argv);
void placeWindow(int argc, char **argv);
