#include "jobs/split_mail.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "jobs/job_record.h"
#include "net/smtp_client.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/model.h"
#include "web/task_queue.h"

#include <charconv>
#include <memory>
#include <zlib.h>

namespace dravo::jobs {

namespace {

constexpr const char* kMetadataName = "esl.json.gz";

base::Logger& log()
{
    return base::logger("splitmail");
}

/// The bytes of a zlib stream (RFC 1950), inflated. ValueError for anything else.
std::string inflateZlib(std::string_view stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw base::SystemError("cannot start inflating the job metadata");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char chunk[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const int status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
        if (status == Z_STREAM_END)
            return out;
        if (status != Z_OK)
            throw base::ValueError(std::string("the job metadata is no zlib stream: ") +
                                   (z.msg ? z.msg : "truncated"));
    }
}

/// The 0-based page index that the page number `pageNo` names. ValueError when it is no
/// integer, RangeError when it names no page (0 and negative numbers included).
int pageIndex(const std::string& pageNo, int pageCount)
{
    std::string_view digits = base::trim(pageNo);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    long long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw base::ValueError("page number \"" + pageNo + "\" is no integer");
    if (number < 1 || number > pageCount)
        throw base::RangeError("page " + pageNo + " is not in the document of " +
                               std::to_string(pageCount) + " pages");
    return static_cast<int>(number - 1);
}

bool hasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

/// One page of `pdf` as a document of its own.
std::string singlePage(const pdf::PdfFileReader& pdf, int index)
{
    pdf::PdfFileWriter writer;
    writer.addPage(pdf, index);
    return writer.write();
}

} // namespace

std::string replaceEvery(std::string_view text, std::string_view from, std::string_view to)
{
    if (!from.empty())
        return base::replaceAll(text, from, to);
    // Every position between characters matches; an invalid byte counts as one character.
    std::string out(to);
    while (!text.empty()) {
        const std::size_t n = std::max<std::size_t>(base::utf8SequenceLength(text), 1);
        out += text.substr(0, n);
        out += to;
        text.remove_prefix(n);
    }
    return out;
}

std::string fillSenderTemplate(std::string_view pattern, std::string_view value)
{
    std::string out;
    int placeholders = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (next == '%') {
            out += '%';
        } else if (next == 's') {
            out += value;
            ++placeholders;
        } else {
            throw base::ValueError("mail.splitFromAddr: \"%\" must be followed by \"s\" or "
                                   "\"%\"");
        }
        ++i;
    }
    if (placeholders != 1)
        throw base::ValueError("mail.splitFromAddr must hold exactly one \"%s\", not " +
                               std::to_string(placeholders));
    return out;
}

base::JsonObject readLabelPages(const pdf::PdfFileReader& pdf)
{
    std::optional<std::string> attachment = pdf.getAttachment(kMetadataName);
    if (!attachment)
        throw base::ValueError(std::string("the job PDF has no ") + kMetadataName);
    base::Json metadata = base::parseJson(inflateZlib(*attachment));
    base::Json* labels = metadata.isObject() ? metadata.members().find("labels") : nullptr;
    if (!labels || !labels->isObject())
        throw base::ValueError(std::string(kMetadataName) + " has no \"labels\" object");
    return std::move(labels->members());
}

bool SplitMailHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    const std::optional<web::SignedInUser>& user = currentUser();
    if (!user)
        return false;
    web::FormParams params = {{"id", request().get("id")},
                              {"subject", request().get("subject")},
                              {"body", request().get("body")},
                              {"filename", request().get("filename")},
                              {"source", user->email}};
    // Every task runs in this process, so the producer server names no other target.
    service<web::TaskQueue>().add("/splitMail2", std::move(params));
    template_values["mailQueued"] = true;
    return true;
}

void SplitMail2Handler::process()
{
    const std::string id = request().get("id");
    const std::string subject = request().get("subject");
    const std::string body = request().get("body");
    const std::string fileName = request().get("filename");
    const std::string source = request().get("source");

    // The sender comes first, so that settings that cannot make one fail every task.
    const base::Config& config = service<base::Config>();
    const std::string sender =
        fillSenderTemplate(config.text("mail.splitFromAddr"),
                           replaceEvery(source, config.text("mail.splitReplaceFrom"),
                                        config.text("mail.splitReplaceTo")));

    const std::optional<JobQueue> job =
        store::getByKeyName<JobQueue>(service<store::Database>(), id);
    if (!job)
        return;
    std::optional<std::string> content =
        service<store::BlobStore>().read(job->storage.value_or(""));
    if (!content)
        throw base::ValueError("job " + id + " has no PDF");
    const pdf::PdfFileReader pdf(std::move(*content));
    const base::JsonObject pages = readLabelPages(pdf);

    // Sent here, one after the other, rather than through the outbox, whose threads would let
    // the mails overtake each other: they leave in the order of the pages' entries, and a mail
    // that fails is that entry's failure alone.
    const net::SmtpClient& smtp = service<net::SmtpClient>();
    for (const auto& [pageNo, labelMeta] : pages) {
        try {
            const base::Json& target = labelMeta.at("target");
            if (!net::isEmailValid(target.text()))
                continue;
            if (hasLineBreakOrNul(target.text()))
                throw base::ValueError("the target of page " + pageNo +
                                       " holds a line break or NUL");
            net::MailMessage mail;
            mail.sender = sender;
            mail.replyTo = source;
            mail.to.push_back(target.text());
            mail.subject = subject;
            mail.body = body;
            mail.attachments.push_back({fileName,
                                        singlePage(pdf, pageIndex(pageNo, pdf.getNumPages())),
                                        "application/pdf"});
            smtp.send(mail);
        } catch (const std::exception&) {
            log().exception("splitmail");
        }
    }
}

void registerSplitMailHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("splitmail.SplitMailHandler", handlerFactory<SplitMailHandler>());
    registry.add<HandlerFactory>("splitmail.SplitMail2Handler",
                                 handlerFactory<SplitMail2Handler>());
}

} // namespace dravo::jobs
