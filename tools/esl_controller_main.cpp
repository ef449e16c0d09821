/*
 * Runs controllerMain on the full argument list and returns its status.
 */
#include "shelf/controller.h"

#include <iostream>

int main(int argc, char** argv)
{
    return dravo::shelf::controllerMain({argv, argv + argc}, std::cout, std::cerr);
}
