#include "shelf/esl_tools.h"

#include "base/config.h"
#include "base/error.h"
#include "base/text.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdfium_document.h"
#include "shelf/esl_sender.h"
#include "shelf/sender_files.h"
#include "shelf/shelf_job.h"
#include "shelf/tool_options.h"

#include <cstdio>
#include <fstream>
#include <memory>

namespace dravo::shelf {

namespace {

void writeWhole(const std::string& path, std::string_view content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (!file)
        throw base::SystemError("cannot write " + path);
}

} // namespace

int eslSendMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string sender = "caticesl.exe send";
    std::string senderArg = "--t40";
    std::string defaultBase = "02";
    std::string inFile;
    std::string outFile;
    ToolOptions options("ESL Sender", "Undelivered labels are kept in the result file.");
    options.text("sender", sender, "Sender Program");
    options.text("senderArg", senderArg, "Sender Argument");
    options.text("defaultBase", defaultBase, "Default base");
    options.positional("inFile", inFile, "Request file (PDF)");
    options.positional("outFile", outFile, "Result file (PDF)");
    return options.run(
        args,
        [&] {
            ESLSender eslSender(base::JsonObject{
                {"sender", sender}, {"senderArg", senderArg}, {"defaultBase", defaultBase}});
            const std::optional<std::string> rest = eslSender.processPdf(base::readFile(inFile));
            eslSender.deactivate();
            eslSender.close();
            if (rest && !rest->empty())
                writeWhole(outFile, *rest);
            else
                std::remove(outFile.c_str()); // absent means: every label was delivered
        },
        out, err);
}

int eslConvertMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string base = "02";
    std::string response;
    std::string inFile;
    std::string outFile;
    ToolOptions options("ESL Converter", "Nothing is sent: the request is only written.");
    options.text("base", base, "Default base station");
    options.text("response", response, "Sample response");
    options.positional("inFile", inFile, "Input file (PDF)");
    options.positional("outFile", outFile, "Output File (JSON)");
    return options.run(
        args,
        [&] {
            auto pdf = std::make_shared<const std::string>(base::readFile(inFile));
            const pdf::PdfFileReader reader(pdf);
            const std::vector<LabelEntry> labels = readLabels(reader);
            base::Json request = base::Json::object();
            base::Json answers = base::Json::object();
            const pdf::PDFiumDocument document(pdf);
            for (const LabelEntry& label : labels) {
                const std::string key = targetKey(label.target, base);
                request[key] = base::JsonObject{
                    {"bitmap", base::base64Encode(tagPicture(document, label.page, 232, 88))}};
                answers[key] =
                    base::JsonObject{{"status", "OK"}, {"battery", 100}, {"signal", -10}};
            }
            writeWhole(outFile, indentedText(request));
            if (!response.empty())
                writeWhole(response, indentedText(answers));
        },
        out, err);
}

} // namespace dravo::shelf
