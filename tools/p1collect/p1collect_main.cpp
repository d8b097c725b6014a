/*
 * Passes the command line on and returns the result as exit status.
 */
#include "tools/p1collect/p1collect.h"

int main(int argc, char **argv)
{
    return runp1collect(argc, argv);
}
