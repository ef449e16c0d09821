#pragma once

#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::pdf {

/// What every PDF of the process says of itself in its document information.
struct PdfMeta {
    std::string producer;
    std::string creator;
    std::string author;
    std::string subject;
    std::string keywords;
};

/// The process-wide defaults; producer "DRAVO" and the build version until set.
PdfMeta pdfMeta();
void setPdfMeta(PdfMeta meta);

/// The start-up adjustments of the PDF output, once per process after the configuration is
/// loaded: the folder "fonts" under the working directory joins the font search path, and the
/// metadata defaults take the configuration's build version.
void RLPatch(const base::Config& config);

} // namespace dravo::pdf
