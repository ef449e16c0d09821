/*
 * Gives pdfPrinterMain the arguments, normal output and error output separately.
 */
#include "devices/local/pdf_printer_tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    return dravo::devices::pdfPrinterMain({argv, argv + argc}, std::cout, std::cerr);
}
