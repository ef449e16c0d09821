#include "label/generator/label_generator.h"

#include "base/busy.h"
#include "base/log.h"
#include "data/job_readers.h"
#include "label/description/json_label.h"
#include "label/generator/generator_source.h"
#include "label/generator/label_run.h"

#include <memory>

namespace dravo::label {

namespace {

base::Logger& log()
{
    return base::logger("generator");
}

/// The job data a production reads, or null for a job drawn without data. Fetching the
/// design's own data file may wait for the design store (over HTTP in a worker).
const std::string* jobData(const ProduceArgs& args, const JsonLabel& label,
                           const DescriptionServices& description,
                           std::optional<std::string>& fetched)
{
    if (const auto* bytes = std::get_if<std::string>(&args.data))
        return bytes;
    if (!std::holds_alternative<DesignDataFile>(args.data))
        return nullptr;
    const std::optional<std::string>& labelData = label.setup().labelData;
    if (labelData && !labelData->empty() && description.designs)
        fetched = description.designs->getDesignBlob(*labelData);
    log().debug("Data file {}: {}", labelData.value_or(""),
                fetched ? std::to_string(fetched->size()) + " bytes" : std::string("none"));
    return fetched ? &*fetched : nullptr;
}

/// The previews of page 1. A preview that cannot be made costs the job nothing but its
/// pictures: the failure is logged and no list is given. What the job's own document or its
/// drawing's limits refuse is a warning with its reason; anything else (a previewer that is
/// not there, a rasteriser that cannot be loaded) is the server's fault, logged as an error.
std::optional<pdf::PreviewList> previews(const base::Config& config, const ProduceArgs& args,
                                         std::shared_ptr<const std::string> pdf,
                                         const pdf::Viewport& labelPos)
{
    pdf::PreviewRequest request;
    request.pdf = std::move(pdf);
    request.size = args.previewSize;
    request.viewport = args.previewViewport.value_or(labelPos);
    const auto withoutOne = [](const std::string& reason) {
        log().warning("Preview of the job failed; the job goes on without one: {}", reason);
        return std::nullopt;
    };
    try {
        return pdf::PreviewPdf(config, std::move(request));
    } catch (const DesignFault& fault) {
        return withoutOne(fault.report().text());
    } catch (const base::BusyError& busy) {
        return withoutOne(busy.what());
    } catch (const DrawingCancelled& cancelled) {
        return withoutOne(cancelled.what());
    } catch (const base::ValueError& refused) {
        return withoutOne(refused.what());
    } catch (const std::exception&) {
        log().exception("Preview of the job failed; the job goes on without one");
        return std::nullopt;
    }
}

/// The job names a design that cannot be read, or its data cannot be read: the caller's to
/// mend, not a fault of the server. `what()` is the reason in words, for the log; `report()` the
/// failure as the job's report gives it, with its type.
class CallersMistake : public std::runtime_error {
public:
    explicit CallersMistake(const std::string& reason)
        : std::runtime_error(reason), report_(base::Logger::currentException())
    {
    }
    const std::string& report() const { return report_; }

private:
    std::string report_;
};

class UnreadableDesign : public CallersMistake {
public:
    using CallersMistake::CallersMistake;
};

class UnreadableData : public CallersMistake {
public:
    using CallersMistake::CallersMistake;
};

} // namespace

ProduceResult LabelGenerator::produce(const ProduceArgs& args)
{
    try {
        return draw(args);
    } catch (const DesignFault& fault) {
        // The design is its maker's to mend; the engine is sound.
        const DesignFaultReport& report = fault.report();
        log().warning("Design {} cannot be drawn: {}",
                      report.design.value_or(args.id.value_or("given as text")), report.text());
        ProduceResult failed;
        failed.pdf = base::Logger::currentException();
        failed.designFault = report;
        return failed;
    } catch (const base::BusyError& busy) {
        log().info("Production refused for now: {}", busy.what());
        ProduceResult failed;
        failed.pdf = busy.what();
        failed.refusal = busy.what();
        return failed;
    } catch (const DrawingCancelled& cancelled) {
        log().info("Production given up: {}", cancelled.what());
        ProduceResult failed;
        failed.pdf = cancelled.what();
        return failed;
    } catch (const UnreadableDesign& unreadable) {
        log().warning("The job cannot be produced: {}", unreadable.what());
        ProduceResult failed;
        failed.pdf = unreadable.report();
        return failed;
    } catch (const UnreadableData& unreadable) {
        log().warning("The data for design {} cannot be read: {}",
                      args.id.value_or("given as text"), unreadable.what());
        ProduceResult failed;
        failed.pdf = unreadable.report();
        return failed;
    } catch (const std::exception&) {
        log().exception("LabelGenerator");
        ProduceResult failed;
        failed.pdf = base::Logger::currentException();
        return failed;
    }
}

ProduceResult LabelGenerator::draw(const ProduceArgs& args)
{
    LabelRun run(services_);
    JsonLabel& label = [&]() -> JsonLabel& {
        try {
            return run.load({.code = args.code, .id = args.id, .userId = args.userId});
        } catch (const DesignFault&) {
            throw;
        } catch (const base::ValueError& e) {
            throw UnreadableDesign(e.what());
        }
    }();

    std::optional<std::string> fetched;
    const std::string* data = jobData(args, label, services_.description, fetched);

    ProduceResult result;
    // The reader is the labels' value source until the job trailer has been drawn, so it
    // lives until the PDF is finished.
    GeneratorSource storage(services_.scripts);
    std::unique_ptr<data::JobParser> reader;
    std::unique_ptr<ReaderSource> readerSource;
    if (data) {
        reader = data::makeJobParser(label.setup().dataParser);
        reader->setLabelPath(label.labelPath());
        readerSource = std::make_unique<ReaderSource>(*reader, services_.scripts);
        // A failure while a label is drawn is the drawing's; any other one of the reader is
        // the data's.
        bool drawing = false;
        reader->setCreateLabel([&](data::JobParser&) {
            ++result.records;
            if (args.record == 0 || args.record == result.records) {
                drawing = true;
                run.draw(*readerSource);
                drawing = false;
            }
        });
        try {
            if (args.jobParms && !args.jobParms->empty())
                reader->loadParms(*args.jobParms);
            reader->parse(*data);
        } catch (const base::ValueError& e) {
            if (drawing)
                throw;
            throw UnreadableData(e.what());
        }
    } else {
        const auto [across, down] = label.dimensions;
        const int count = args.count == -1 ? across * down : args.count;
        for (int i = 0; i < count; ++i)
            run.draw(storage);
    }
    result.labelPos = pdf::Viewport{label.xOffset, label.yOffset, label.xOffset + label.xSize,
                                    label.yOffset + label.ySize};
    const auto pdf = std::make_shared<std::string>(run.finish());
    result.jobMeta = label.jobMeta.toJson().members();

    result.pageCount = label.finishedPageCount();
    if (!args.previewSize.empty())
        result.preview = previews(services_.config, args, pdf, *result.labelPos);
    // A job's PDF may be large: it is copied only if a reader still holds it.
    result.pdf = pdf.use_count() == 1 ? std::move(*pdf) : *pdf;
    return result;
}

} // namespace dravo::label
