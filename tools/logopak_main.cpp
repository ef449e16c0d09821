/*
 * Passes the raw arguments to runLogopakTool and exits with its result.
 */
#include "app/logopak_program.h"

int main(int argc, char** argv)
{
    return dravo::app::runLogopakTool(argc, argv);
}
