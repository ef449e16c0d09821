#include "shelf/esl_sender.h"

#include "base/text.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"
#include "pdf/pdfium_document.h"
#include "shelf/sender_files.h"
#include "shelf/shelf_job.h"

#include <memory>

namespace dravo::shelf {

namespace {

std::string keyOf(const LabelEntry& label, const base::Json& config)
{
    if (label.target.find('/') != std::string::npos)
        return label.target;
    return targetKey(label.target, config.at("defaultBase").text());
}

// Every page drawn first: the request is complete before any file exists.
base::Json renderRequest(const std::shared_ptr<const std::string>& pdf,
                         const std::vector<LabelEntry>& labels, const base::Json& config)
{
    base::Json request = base::Json::object();
    pdf::PDFiumDocument document(pdf);
    for (const LabelEntry& label : labels) {
        const auto [width, height] = tagSize(label.entry);
        const std::string png = tagPicture(document, label.page, width, height);
        request[keyOf(label, config)] = base::JsonObject{{"bitmap", base::base64Encode(png)}};
    }
    return request;
}

} // namespace

std::optional<Undelivered> ESLSender::send(const std::string& pdfData, std::stop_token stop)
{
    auto pdf = std::make_shared<const std::string>(pdfData);
    const pdf::PdfFileReader reader(pdf);
    const std::vector<LabelEntry> labels = readLabels(reader);
    const base::Json request = renderRequest(pdf, labels, config_);

    const ExchangeFile requestFile("req");
    const ExchangeFile responseFile("rsp");
    requestFile.write(requestText(request));
    runSenderProgram(config_.at("sender").text(), config_.at("senderArg").text(),
                     requestFile.path(), responseFile.path(), stop);

    const base::Json response = readResponse(responseFile.path());
    pdf::PdfFileWriter result;
    int pages = 0;
    for (const LabelEntry& label : labels) {
        if (!delivered(response, keyOf(label, config_))) {
            result.addPage(reader, label.page - 1);
            ++pages;
        }
    }
    requestFile.remove();
    responseFile.remove();
    if (pages == 0)
        return std::nullopt;
    return Undelivered{result.write(), pages};
}

std::optional<std::string> ESLSender::processPdf(const std::string& pdfData)
{
    std::optional<Undelivered> rest = send(pdfData);
    if (!rest)
        return std::nullopt;
    return std::move(rest->pdf);
}

} // namespace dravo::shelf
