#include "devices/markoprint/marko_printer.h"

#include "devices/markoprint/pdf_to_marko.h"

namespace dravo::devices::markoprint {

std::string MarkoPrinterFactory::pdfToRaw(const std::string& pdf, const base::Json& parms)
{
    return pdfToMarko(pdf, parms);
}

} // namespace dravo::devices::markoprint
