/*
 * Starts the program; the result of runkestrum() becomes its exit code.
 */
#include "Kestrum.h"

int main(int argc, char **argv)
{
    return runkestrum(argc, argv);
}
