/*
 * Copies the arguments into a list for markoprintTestMain and returns its result.
 */
#include "devices/markoprint/markoprint_tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    return dravo::devices::markoprint::markoprintTestMain({argv, argv + argc}, std::cout,
                                                          std::cerr);
}
