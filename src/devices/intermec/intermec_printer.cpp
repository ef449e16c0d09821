#include "devices/intermec/intermec_printer.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "devices/terminator_protocol.h"
#include "net/event_loop.h"
#include "net/thread_pool.h"

#include <cmath>
#include <fmt/format.h>

namespace dravo::devices::intermec {

/// The productions of one device: a worker of its own, so that a slow label of one line never
/// holds up another's. Shared by the device and its connections, whichever ends last.
struct LineProduction {
    LineProduction(net::EventLoop& loop, const base::Config& config,
                   const ProductionSources& sources)
        : deps{loop,          workers, sources.masters,      sources.preProduction,
               sources.cache, config,  sources.makeConverter}
    {
    }

    net::ThreadPool workers{1, "intermec"};
    production::ProducerDeps deps;
};

namespace {

using base::Json;

base::Logger& log()
{
    return base::logger("intermec");
}
// Shared with other modules: the labels requested, for audits and for spreadsheets.
base::Logger& auditLog()
{
    return base::logger("audit");
}
base::Logger& csvLog()
{
    return base::logger("csv");
}

constexpr std::string_view kStop = "{STOP}";

/// The keys of the entry that have no default.
constexpr const char* kRequiredKeys[] = {
    "printer", "reconnectDelay", "master", "producerParms", "intervall", "pgm", "printerParms"};

/// A setting as the printer gets it: a text as it stands, anything else in its JSON form.
std::string textForm(const Json& value)
{
    return value.isText() ? value.text() : base::toJson(value);
}

/// A number as a whole count; a fraction is cut toward zero.
std::int64_t wholeCount(const Json& value, std::string_view what)
{
    if (value.isInt())
        return value.asInt();
    if (value.isReal() && std::isfinite(value.asReal()) && std::fabs(value.asReal()) < 9e18)
        return static_cast<std::int64_t>(std::trunc(value.asReal()));
    throw base::ValueError(fmt::format("{} must be a number, not {}", what, base::toJson(value)));
}

/// The `labelCount` of a change: a number, or a text of decimal digits with an optional minus.
std::int64_t requestedCount(const Json& value)
{
    if (!value.isText())
        return wholeCount(value, "labelCount");
    const std::string& text = value.text();
    const std::size_t digits = text.starts_with('-') ? 1 : 0;
    std::optional<std::int64_t> count;
    if (text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos)
        count = base::parseInt(text);
    if (!count)
        throw base::ValueError(fmt::format("labelCount \"{}\" is no whole number", text));
    return *count;
}

/// One production with everything its frame is built from, taken when the change was
/// accepted: a later change never lends it its count, label type or values.
struct Batch {
    std::int64_t labelCount = 0;
    std::string deviceParms;
    std::string typeParms;
    Json record; ///< the master's values as read for this production
};

/// The fields of the "csv" record: the master's values, then the frame's count and a work id.
base::LogFields csvFields(const Json& record, std::int64_t count)
{
    base::LogFields fields;
    if (record.isObject())
        for (const auto& [key, value] : record.members())
            fields.emplace_back(key, textForm(value));
    auto set = [&](const std::string& key, std::string value, bool replace) {
        for (auto& field : fields)
            if (field.first == key) {
                if (replace)
                    field.second = std::move(value);
                return;
            }
        fields.emplace_back(key, std::move(value));
    };
    set("labelCount", std::to_string(count), true);
    set("wrkId", "???", false);
    return fields;
}

/// One connection to the printer: the program download, then a batch frame for each accepted
/// change of the master. All calls run on the loop thread.
class PrinterProtocol : public TerminatorProtocol {
public:
    PrinterProtocol(std::weak_ptr<ControllableFactory> device, std::string name, Json parms,
                    const base::Config& config, std::shared_ptr<LineProduction> production)
        : TerminatorProtocol(std::move(device)), name_(std::move(name)), parms_(std::move(parms)),
          config_(config), production_(std::move(production))
    {
    }

    /// True once the set-up, the program download included, has succeeded.
    bool ready() const { return ready_; }

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override
    {
        log().info("{}: Connected", name_);
        // A connection whose set-up failed takes no changes and leaves the connect timer
        // armed: when it runs out the connection is ended and the next one reads the program
        // again.
        active_ = true;
        try {
            TerminatorProtocol::connectionMade(std::move(connection));
            startProducer();
            downloadPgm();
            ready_ = true;
        } catch (const std::exception& e) {
            log().error("{}: The connection's set-up failed: {}", name_, e.what());
        }
    }

    void connectionLost(const std::string& reason) override
    {
        TerminatorProtocol::connectionLost(reason);
        log().warning("{}: Connection lost", name_);
        Json event = Json::object();
        event["_status"] = "Disconnected";
        updateStatus(std::move(event));
        endProducer();
        if (transport)
            transport->abort();
        if (auto owner = device(); owner && wasCurrent())
            owner->connectionLost();
    }

    /// Stops following the master; what is being produced ends with nothing.
    void endProducer()
    {
        if (auto producer = std::move(producer_)) {
            try {
                producer->terminate();
            } catch (const std::exception& e) {
                log().error("{}: Ending the producer: {}", name_, e.what());
            }
        }
    }

protected:
    void terminatorFound() override
    {
        active_ = false;
        log().debug("{}: Received request", name_);
        data.clear();
    }

private:
    std::weak_ptr<PrinterProtocol> weakSelf()
    {
        return std::static_pointer_cast<PrinterProtocol>(shared_from_this());
    }

    /// True when changes no longer reach the printer: the connection is gone, or its set-up
    /// failed and the printer lacks its program (a line from it does not change that).
    bool gone() const { return !ready_ || !producer_ || !transport || !transport->isOpen(); }

    void startProducer()
    {
        const std::weak_ptr<PrinterProtocol> weak = weakSelf();
        producer_ = production::Producer::create(
            production_->deps, parms_.at("master").text(),
            [weak](const Json& event) {
                if (auto self = weak.lock())
                    self->updateStatus(event);
            },
            [weak](const Json& values) {
                if (auto self = weak.lock())
                    self->labelChanged(values);
            },
            parms_.at("producerParms"), parms_.at("intervall").asReal());
    }

    void downloadPgm()
    {
        log().debug("{}: Download program", name_);
        sendData(base::readFile(parms_.at("pgm").text()));
        active_ = false;
    }

    void sendData(std::string bytes) { transport->write(std::move(bytes)); }

    void updateStatus(Json event)
    {
        if (auto owner = device())
            owner->updateStatus(std::move(event));
    }

    /// A change of the master: one batch, unless one is being made.
    void labelChanged(const Json& values)
    {
        if (gone())
            return;
        log().debug("labelChanged");
        if (active_)
            return; // no queue: the next change brings the next batch
        active_ = true;
        try {
            startBatch(values);
        } catch (const std::exception& e) {
            log().error("{}: No label batch: {}", name_, e.what());
            active_ = false;
        }
    }

    void startBatch(const Json& values)
    {
        Batch batch;
        const Json* count = values.isObject() ? values.find("labelCount") : nullptr;
        batch.labelCount = count ? requestedCount(*count) : 0;
        const std::optional<Json> size = producer_->getLabelSize();
        if (!size || !size->truthy()) {
            transport->write(std::string(kStop));
            active_ = false;
            return;
        }
        const Json& type = labelType(*size);
        const Json& convert = type.at("convert");
        if (!convert.isObject())
            throw base::TypeError(
                fmt::format("convert of label type {} is no mapping", textForm(*size)));
        Json kw = Json::object();
        kw["rll"] = true;
        for (const auto& [key, value] : convert.members()) {
            if (key == "rll" || key == "pipeline")
                throw base::TypeError(fmt::format("convert may not set {}", key));
            kw[key] = value;
        }
        batch.deviceParms = textForm(parms_.at("printerParms"));
        batch.typeParms = textForm(type.at("printerParms"));
        batch.record = producer_->masterRecord().value_or(Json());
        const std::weak_ptr<PrinterProtocol> weak = weakSelf();
        producer_->getData(false, std::move(kw))
            .then(
                [weak, batch](const production::PrintData& labelData) {
                    if (auto self = weak.lock())
                        self->sendLabel(labelData, batch);
                },
                [weak](std::exception_ptr) {
                    if (auto self = weak.lock())
                        self->active_ = false;
                });
    }

    const Json& labelType(const Json& size) const
    {
        const std::string key = textForm(size);
        const Json* type = config_.at("labels.types").find(key);
        if (!type)
            throw base::KeyError(fmt::format("no label type {} in labels.types", key));
        return *type;
    }

    /// The produced label of `batch`: its frame, unless there is nothing to print.
    void sendLabel(const production::PrintData& labelData, const Batch& batch)
    {
        if (gone())
            return;
        try {
            writeFrame(labelData, batch);
        } catch (const std::exception& e) {
            log().error("{}: No label batch: {}", name_, e.what());
        }
        active_ = false;
    }

    void writeFrame(const production::PrintData& labelData, const Batch& batch)
    {
        std::int64_t count = batch.labelCount;
        if (!labelData || count <= 0)
            return;
        // An interval tick sets this (to 0 at first): from then on it gives the count.
        if (const Json* interval =
                batch.record.isObject() ? batch.record.find("labelCountInterval") : nullptr)
            count = wholeCount(*interval, "labelCountInterval");
        const std::string header = fmt::format("{}{}{}\n{}\n{}\n", kStop, batch.deviceParms,
                                               batch.typeParms, labelData->size(), count);
        log().debug("{}: {}", name_, header);
        auditLog().info("{}: Getting data for {} labels", name_, count);
        csvLog().logFields(base::LogLevel::Info, csvFields(batch.record, count),
                           "Labels requested");
        transport->write(header + *labelData);
    }

    std::string name_;
    Json parms_;
    const base::Config& config_;
    std::shared_ptr<LineProduction> production_;
    std::shared_ptr<production::Producer> producer_;
    /// Busy: a batch (or the set-up) is under way, and changes are dropped.
    bool active_ = false;
    bool ready_ = false;
};

} // namespace

PrinterFactory::PrinterFactory(DeviceSetup setup, ProductionSources sources)
    : ControllableFactory(std::move(setup))
{
    for (const char* key : kRequiredKeys)
        if (!parms().find(key))
            throw base::KeyError(fmt::format("{}: the entry has no {}", name(), key));
    production_ = std::make_shared<LineProduction>(loop_, config_, sources);
}

PrinterFactory::~PrinterFactory()
{
    // Once the loop has ended, the loss of the connection is never reported: its producer
    // ends here, so that the master forgets it.
    if (loop_.inLoopThread() || loop_.stopped())
        if (auto printer = std::dynamic_pointer_cast<PrinterProtocol>(protocolInstance))
            printer->endProducer();
}

std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> PrinterFactory::connect()
{
    auto attempt = connectTo("printer", [weak = weak_from_this(), name = name(), parms = parms(),
                                         &config = config_, production = production_] {
        return std::make_shared<PrinterProtocol>(weak, name, parms, config, production);
    });
    // The attempt's time limit, which also drives every retry.
    connectTimer_ = loop_.callLater(reconnectDelay(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->connectionLost();
    });
    return attempt;
}

void PrinterFactory::connected(const std::shared_ptr<net::TcpProtocol>& protocol)
{
    const auto* printer = dynamic_cast<const PrinterProtocol*>(protocol.get());
    if (!printer || !printer->ready())
        return;
    if (connectTimer_)
        connectTimer_->cancel();
    ControllableFactory::connected(protocol);
}

} // namespace dravo::devices::intermec
