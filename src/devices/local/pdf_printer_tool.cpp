/*
 * Turns a command line into one print job and an exit code. The arguments are parsed first, then a
 * printer is settled, and the PDF's path goes to PrintProducer, which reads, measures and spools
 * it. Parse results leave early with the parser's own code; from there on, exceptions become a
 * message on err and a failure code.
 */
#include "devices/local/pdf_printer_tool.h"

#include "devices/local/print_producer.h"
#include "devices/tool_command_line.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <ostream>
#include <string>

namespace dravo::devices {

namespace {

constexpr int kFailure = 1;

} // namespace

int pdfPrinterMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   Spooler& spooler)
{
    CLI::App cli("PDF Printer", args.empty() ? "dravo-pdfprinter" : args.front());
    std::string printer, file, docName = "PDF Print", pdf;
    int firstPage = 1, lastPage = 0;
    CLI::Option* printerOption =
        cli.add_option("--printer", printer, "Printer name (default: the default printer)");
    cli.add_option("--file", file, "Printer file name");
    cli.add_option("--firstPage", firstPage, "First page to print")->capture_default_str();
    cli.add_option("--lastPage", lastPage, "Last page to print (0: the last)")
        ->capture_default_str();
    cli.add_option("--docName", docName, "Document name")->capture_default_str();
    cli.add_option("pdf", pdf, "PDF File")->required();

    // The first argument is the program's name, so it is left out; with no arguments at all the
    // range is empty rather than starting past the end.
    if (const std::optional<int> code = parseToolArguments(
            cli,
            std::vector<std::string>(args.size() > 1 ? args.begin() + 1 : args.end(), args.end()),
            out, err))
        return *code;
    try {
        // Counts uses of the option rather than testing the string, so the default queue is asked
        // for only when --printer was left out.
        if (printerOption->count() == 0) {
            const std::optional<std::string> fallback = spooler.defaultQueue();
            if (!fallback) {
                err << "There is no default printer: name one with --printer\n";
                return kUsageError;
            }
            printer = *fallback;
        }
        // A last page of 0 is passed on as it is, since the producer reads it as the document's
        // end. For a three-page file, --firstPage 5 makes its loop run from 5 to 3, so no page is
        // printed and the count is 0.
        if (PrintProducer(spooler).printPdf(
                {printer, pdf, file, docName, nullptr, firstPage, lastPage}) == 0) {
            // The spooler takes no job without a sheet, so a silent success would be a lie.
            err << "Nothing was printed: " << pdf << " has no page from --firstPage " << firstPage
                << " to --lastPage " << (lastPage == 0 ? "(the last)" : std::to_string(lastPage))
                << "\n";
            return kFailure;
        }
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return kFailure;
    }
}

} // namespace dravo::devices
