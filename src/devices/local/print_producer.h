#pragma once

#include "devices/local/spooler.h"

#include <memory>
#include <optional>
#include <string>

namespace dravo::devices {

/// What one `printPdf` call prints, and where.
struct PrintRequest {
    /// The queue, as the spooler names it.
    std::string printer;
    /// When given and not empty, the file whose content is printed; `pdf` is then ignored.
    std::optional<std::string> pdfName;
    /// When not empty, the file that receives the driver's output instead of the printer.
    std::string prnFile;
    /// The job's name in the queue.
    std::string docName;
    std::shared_ptr<const std::string> pdf;
    /// From 1; a number below 1 counts as 1.
    int firstPage = 1;
    /// No value or 0: the document's last page; a number beyond it means the last page too.
    std::optional<int> lastPage;
};

/// What one print handed to the spooler.
struct SpooledPrint {
    int pages = 0;
    /// The spooler's id of the job, or 0 when no job went to a queue (no page, or a file).
    int spoolerJob = 0;
};

/// Prints PDF documents on a queue of the machine, one print job a call: every page at its
/// actual size, anchored at the top-left corner of the physical sheet, turned a quarter turn
/// clockwise when page and sheet differ in orientation. A queue that names no media prints
/// each page on a sheet of its own size, unturned.
class PrintProducer {
public:
    /// `spooler` must outlive the producer.
    explicit PrintProducer(Spooler& spooler = cupsSpooler()) : spooler_(spooler) {}

    /// Returns once the spooler has accepted the whole job (or the driver's output is in
    /// `prnFile`). Throws, with no job left in the queue, when the file cannot be read, the
    /// printer is unknown, the document is no readable PDF, or the spooler refuses the job;
    /// `DocumentRefused` when no second try can pass.
    /// A range without pages prints nothing and is no error: the spooler takes no job without
    /// a sheet. Gives the number of pages printed.
    int printPdf(const PrintRequest& request) const { return spool(request).pages; }
    /// `printPdf`, telling which job of the spooler's it made.
    SpooledPrint spool(const PrintRequest& request) const;

private:
    Spooler& spooler_;
};

/// The fields `DoPrint` reads: a printer (none: the default printer, written back), a
/// document name (none: the file's name, written back), the PDF file and an output file.
struct DoPrintParms {
    std::optional<std::string> printer;
    std::optional<std::string> docName;
    std::string inPdf;
    std::string prnFile;
};

/// Prints every page of `parms.inPdf`. ValueError when no printer is given and there is no
/// default printer.
void DoPrint(DoPrintParms& parms, Spooler& spooler = cupsSpooler());

} // namespace dravo::devices
