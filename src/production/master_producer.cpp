/*
 * Serves single labels out of files that hold a run of consecutive label numbers drawn in advance.
 * `masterGetPdfPath` first tries the file named in the value set; when that file cannot be used or
 * its range lacks the wanted number, a `MasterProducer` draws a new run from that number on. The
 * new range is then offered to `MasterLabels`, which takes it only for an unchanged version. A
 * lock per master is held from the range test to the end of the caching, so that requests for one
 * master do not draw or delete side by side.
 */
#include "production/master_producer.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "data/text_form.h"
#include "label/description/json_label.h"
#include "label/generator/drawing_task.h"
#include "production/master_files.h"
#include "production/master_labels.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace dravo::production {

namespace {

using base::Json;

base::Logger& log()
{
    return base::logger("vform");
}

/// A value for the log lines: its text, "0" when absent; never throws.
std::string logged(const Json& values, std::string_view key)
{
    const Json* value = values.find(key);
    return value ? data::textForm(*value) : std::string("0");
}

bool isZero(const Json& value)
{
    return value.isNumber() && value.asReal() == 0.0;
}

} // namespace

// Integers are returned as they are, without a detour through a real that would round large ones.
// Examples: 12.7 gives 12, -3.9 gives -3, true gives 1. An infinite or NaN real matches no branch
// and ends in the ValueError.
std::int64_t rangeNumber(const Json& value)
{
    if (value.isInt())
        return value.asInt();
    if (value.isReal() && std::isfinite(value.asReal()))
        return static_cast<std::int64_t>(std::trunc(value.asReal()));
    if (value.isBool())
        return value.asBool() ? 1 : 0;
    if (value.isText())
        if (const auto n = base::parseInt(base::trim(value.text())))
            return *n;
    throw base::ValueError("not a whole number: " + base::toJson(value));
}

MasterProducer::MasterProducer(const ProducerServices& services, const base::Config& config)
    : LabelProducer(services), config_(config)
{
}

// Draws from `values`, its own copy, and counts `_labelNo` up there, so `parms` keeps the number
// asked for and a repeated run starts at the same label. With 3 passes and `_labelNo` 7 it draws
// 7, 8 and 9: "$pdfStart" becomes 7 and "$pdfEnd" 9.
std::optional<std::string> MasterProducer::produce(Json& parms)
{
    const std::string id = parms.at("id").text();
    values = parms.members();
    log().debug("{}", base::toJson(Json(values)));

    prepareJsonLabel(id);
    log().debug("Code loaded");
    const Json* first = values.find("_labelNo");
    if (!first)
        throw base::KeyError("_labelNo");
    parms["$pdfStart"] = *first;
    parms["$pdfEnd"] = 0;

    const std::int64_t passes = config_.integer("producer.preProduce");
    std::int64_t drawn = 0;
    for (; drawn < passes; ++drawn) {
        // Tested before each pass, so a `_content` of 0 at the start draws nothing and one that
        // turns 0 during the run ends it early.
        if (const Json* content = values.find("_content")) {
            if (isZero(*content))
                break;
        } else {
            values.set("_content", 1);
        }
        run().draw(*this);
        // Taken before the count goes up: the last number drawn, not the next one.
        parms["$pdfEnd"] = *values.find("_labelNo");
        values.set("_labelNo", jobGetInt("_labelNo") + 1);
    }
    log().debug("Labels produced {} {}", logged(parms, "$pdfStart"), logged(parms, "$pdfEnd"));
    // Counted by passes, not by "$pdfEnd": a run that drew label 0 alone still has its file.
    if (drawn == 0)
        return std::nullopt;
    const std::string pdf = run().finish();
    return writePreProductionFile(config_.text("server.tempPrefix"), pdf);
}

MasterPreProduction::MasterPreProduction(const base::Config& config, ProducerServices services,
                                         MasterLabels& masters)
    : config_(config), services_(services), masters_(masters)
{
}

MasterPreProduction::~MasterPreProduction() = default;

// Nothing erases a slot, so the reference outlives the table lock.
std::mutex& MasterPreProduction::productionLock(const std::string& master)
{
    std::lock_guard lock(tableMutex_);
    auto& slot = locks_[master];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::optional<PreProducedPage> MasterPreProduction::hit(Json& curVal, const std::string& prefix)
{
    const Json& pdf = curVal.at("$pdf");
    log().debug("$pdf = {}", data::textForm(pdf));
    std::error_code ec;
    if (!pdf.isText() || !isPreProductionFile(pdf.text(), prefix) ||
        !std::filesystem::exists(pdf.text(), ec))
        return std::nullopt;
    const std::string path = pdf.text();
    try {
        log().debug("{} exists {} {} {}", path, logged(curVal, "$pdfStart"),
                    logged(curVal, "$pdfEnd"), logged(curVal, "_labelNo"));
        const std::int64_t start = rangeNumber(curVal.at("$pdfStart"));
        const std::int64_t wanted = rangeNumber(curVal.at("_labelNo"));
        // In a range from 101 to 150, number 103 is on page 103 - 101 + 1 = 3.
        if (start <= wanted && wanted <= rangeNumber(curVal.at("$pdfEnd")))
            return PreProducedPage{path, static_cast<int>(wanted - start + 1),
                                   std::make_shared<const OpenFile>(path)};
    } catch (const std::exception&) {
        log().exception("masterGetPdfPath");
        return std::nullopt; // the file stays where it is
    }
    // Reached only when the range was read without an error and does not hold the number, be it
    // below the start or above the end.
    log().debug("Delete {}", path);
    std::filesystem::remove(path, ec);
    return std::nullopt;
}

PreProducedPage MasterPreProduction::masterGetPdfPath(Json& curVal)
{
    const Json* masterId = curVal.find("master");
    const std::string master = masterId && masterId->isText() ? masterId->text() : "";
    const std::lock_guard serial(productionLock(master));

    const std::string prefix = config_.text("server.tempPrefix");
    if (curVal.contains("$pdf")) {
        if (auto page = hit(curVal, prefix))
            return std::move(*page);
        curVal.members().erase("$pdf");
    }

    log().debug("Starting MasterProducer");
    std::optional<std::string> path;
    std::optional<label::DrawingTurn> turn;
    for (;;) {
        try {
            // Each try gets a new producer, since the `values` of the failed one may already have
            // counted on.
            MasterProducer producer(services_, config_);
            path = producer.produce(curVal);
            break;
        } catch (const base::BusyError& busy) {
            // The line waits for its labels: ended for now because the drawings beside it held
            // too much together, the run is drawn again in its turn, once they have room.
            if (base::RefuseWhenBusy::active())
                throw;
            log().info("The pre-production of master {} waits for room to draw: {}", master,
                       busy.what());
            turn.reset();
            turn.emplace(label::DrawingLimits::ofQueuedWork(config_), std::function<bool()>());
        }
    }
    turn.reset();
    // Null when the run drew nothing: `hit` accepts only a text, so a later request drops the key
    // and draws again.
    curVal["$pdf"] = path ? Json(*path) : Json(nullptr);
    log().debug("MasterProducer done");

    // The run began at the wanted number, so its label is on page 1.
    PreProducedPage result{path, 1, path ? std::make_shared<const OpenFile>(*path) : nullptr};
    if (!masters_.cacheRangeIfCurrent(curVal.at("master").text(), curVal)) {
        // The run drew the values that the store replaced. Its file goes, so that no later
        // request is served from it, whichever value set names it; this request still reads
        // its page through the handle opened above.
        log().debug("Master {} was stored during the run: its values stay", master);
        if (path) {
            std::error_code ec;
            std::filesystem::remove(*path, ec);
        }
    }
    return result;
}

} // namespace dravo::production
