/*
 * Passes the command line to appMain and exits with its status.
 */
#include "app/startup.h"

int main(int argc, char **argv)
{
    return appMain(argc, argv);
}
