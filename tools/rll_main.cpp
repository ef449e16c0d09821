/*
 * Forwards the command line unchanged to runRllConverter and returns its status.
 */
#include "image/run_length.h"

int main(int argc, char** argv)
{
    return dravo::image::runRllConverter(argc, argv);
}
