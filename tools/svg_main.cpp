/*
 * Forwards the command line to runSvgRenderer, whose result becomes the exit status.
 */
#include "image/svg_drawing.h"

int main(int argc, char** argv)
{
    return dravo::image::runSvgRenderer(argc, argv);
}
