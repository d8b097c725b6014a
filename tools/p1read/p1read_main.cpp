/*
 * Hands the command line to runp1read, whose result is the exit status.
 */
#include "tools/p1read/p1read.h"

int main(int argc, char **argv)
{
    return runp1read(argc, argv);
}
