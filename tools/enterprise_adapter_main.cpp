/*
 * Hands the arguments, program name included, and both output streams to enterpriseAdapterMain.
 */
#include "devices/watchfolder/adapter_tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    return dravo::devices::watchfolder::enterpriseAdapterMain({argv, argv + argc}, std::cout,
                                                              std::cerr);
}
