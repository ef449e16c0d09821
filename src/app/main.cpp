/*
 * Passes the command line to the program's main and returns its exit code.
 */
#include "app/life_cycle.h"

int main(int argc, char** argv)
{
    return dravo::app::main(argc, argv);
}
