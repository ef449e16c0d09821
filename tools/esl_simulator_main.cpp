/*
 * Starts simulatorMain, which shares its header with the controller's entry point.
 */
#include "shelf/controller.h"

#include <iostream>

int main(int argc, char** argv)
{
    return dravo::shelf::simulatorMain({argv, argv + argc}, std::cout, std::cerr);
}
