/*
 * Leaves argument handling and the exit status to runPdfConverter.
 */
#include "pdf/integrated_converter.h"

int main(int argc, char** argv)
{
    return dravo::pdf::runPdfConverter(argc, argv);
}
