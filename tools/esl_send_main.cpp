/*
 * Runs eslSendMain with the standard streams; its result is the exit status.
 */
#include "shelf/esl_tools.h"

#include <iostream>

int main(int argc, char** argv)
{
    return dravo::shelf::eslSendMain({argv, argv + argc}, std::cout, std::cerr);
}
