#pragma once

#include "devices/local/spooler.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace dravo::devices {

/// The "PDF Printer" command line: prints a PDF file on a queue of the machine.
///
///   dravo-pdfprinter [--printer NAME] [--file OUT] [--firstPage N] [--lastPage N]
///                    [--docName TEXT] FILE.pdf
///
/// Without `--printer` the default printer is used; it is looked up only then, so the tool
/// works on a machine without one when a printer is named. Returns 0 when the job is spooled,
/// 2 for a usage error (also when there is no printer to use), 1 when printing fails; what
/// went wrong goes to `err`.
int pdfPrinterMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   Spooler& spooler = cupsSpooler());

} // namespace dravo::devices
