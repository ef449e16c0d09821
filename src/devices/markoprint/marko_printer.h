#pragma once

#include "devices/lpr/persistent_sender.h"

namespace dravo::devices::markoprint {

/// A Markoprint printer on the persistent raw TCP sender: each label goes out as one bitmap job
/// at the entry's `resolution`.
class MarkoPrinterFactory : public lpr::PrinterFactory3 {
public:
    using PrinterFactory3::PrinterFactory3;
    std::string pdfToRaw(const std::string& pdf, const base::Json& parms) override;
};

} // namespace dravo::devices::markoprint
