/*
 * Turns a request line into one printed label and its answer. terminatorFound checks the line and
 * asks the producer for the label type; acceptRequest starts the time-out, the leap commands and
 * the production side by side; sendData writes the frame once both are done, and acknoledge stores
 * the number and answers. The callbacks of these steps hold the protocol by shared pointer, so it
 * outlives its connection while one is outstanding. Failures caught along the way meet in
 * errorHandler, which frees the channel's busy flag and aborts the connection.
 */
#include "devices/logopak/request_protocol.h"

#include "base/clock.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "devices/logopak/logopak_printer.h"
#include "net/event_loop.h"
#include "push/push_server.h"

#include <algorithm>
#include <fmt/format.h>

namespace dravo::devices::logopak {

namespace {

base::Logger& log()
{
    return base::logger("logopak");
}

/// The part of the print data that goes out first.
constexpr std::size_t kMovedTail = 27;

base::Json statusEvent(const char* key, base::Json value)
{
    base::Json event = base::Json::object();
    event[key] = std::move(value);
    return event;
}

// Call it only inside a catch block: the bare throw rethrows the exception being handled, and with
// none it would end the process.
std::string currentFailure()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

/// The line as the system sent it, without the terminator of the line before.
std::string_view lineOf(const std::string& data)
{
    std::string_view line = data;
    if (!line.empty() && line.front() == ETX)
        line.remove_prefix(1);
    return line;
}

} // namespace

std::string logopakFrame(const std::string& control, std::int64_t counter,
                         const std::string& prnData)
{
    // The second modulo brings negative counters into range: 123456 gives 23456, and -1 gives -1 +
    // 100000 = 99999.
    const std::int64_t digits = ((counter % 100000) + 100000) % 100000;
    // With 100 bytes of print data split is 73, so bytes 73 to 99 go out before bytes 0 to 72.
    // Data of 27 bytes or fewer gives split 0 and keeps its order.
    const std::size_t split = prnData.size() - std::min(prnData.size(), kMovedTail);
    std::string frame;
    // The 21 fixed bytes are STX, "^FX " (4), a carriage return with "COUNTER=" (9), five digits,
    // a carriage return and ETX.
    frame.reserve(prnData.size() + control.size() + 21);
    frame += STX;
    frame += "^FX ";
    frame += control;
    frame += fmt::format("\rCOUNTER={:05d}\r", digits);
    frame.append(prnData, split, std::string::npos);
    frame.append(prnData, 0, split);
    frame += ETX;
    return frame;
}

std::shared_ptr<RequestProtocol> RequestProtocol::self()
{
    return std::static_pointer_cast<RequestProtocol>(shared_from_this());
}

// Sets up what serves this connection, and reports "Ready" only after the producer exists. The
// steps that read the device's entry or create the producer stay inside the try block, so that
// their exceptions do not reach the caller.
void RequestProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    auto printer = this->printer();
    if (printer)
        name_ = printer->logName();
    log().info("{}: Connected", name_);
    LogopakProtocol::connectionMade(std::move(connection));
    if (!transport->isOpen())
        return;
    data.clear();
    // A set-up that fails (no master, no producer parameters, no record store) leaves this
    // channel down and logged; the loop and the other channels go on.
    try {
        if (!printer)
            throw base::Error("the device has gone");
        master_ = printer->parms().at("master").text();
        servers_ = printer->wampServers();
        // A non-null config_ is what connectionLost takes as the sign that there is a status to
        // report, so it is set after the master and the push servers that updateStatus needs.
        config_ = &printer->config();
        workers_ = printer->workers();
        // The protocol owns the producer, so a shared pointer in the producer's callback would
        // make a cycle that keeps both alive.
        std::weak_ptr<RequestProtocol> weak = self();
        producer_ = production::Producer::create(
            printer->producerDeps(), master_,
            [weak](const base::Json& event) {
                if (auto protocol = weak.lock())
                    protocol->updateStatus(event);
            },
            {}, printer->parms().at("producerParms"));
    } catch (...) {
        log().error("{}: Cannot serve the request channel: {}", name_, currentFailure());
        abortConnection(*transport);
        return;
    }
    updateStatus(statusEvent("_status", "Ready"));
    active_ = false;
    timer_.reset();
    timerPending_ = nullptr;
}

void RequestProtocol::connectionLost(const std::string& reason)
{
    // Only the channel itself is gone: the device is not reset for it.
    TerminatorProtocol::connectionLost(reason);
    leaveFactory();
    if (!config_)
        return; // never served
    // Tells a later acknoledge that it must release the producer itself and answer nobody.
    lost_ = true;
    updateStatus(statusEvent("_status", "Disconnected"));
    // The system may still apply a label whose frame it has: its ACK on the data channel must
    // store the number, or the next label would carry it again.
    auto printer = this->printer();
    auto frameChannel = frameChannel_.lock();
    // The ACK can only come on the data channel that carried the frame. If the device has another
    // one by now, or none, waiting is pointless and the producer ends at once.
    if (printer && frameChannel && printer->dataFactory.protocolInstance == frameChannel) {
        printer->holdUnacknowledged(self());
        return;
    }
    release();
}

// May run more than once for a connection: the producer is terminated once and then cleared, and a
// null producer_ is what later steps test before they use it.
void RequestProtocol::release()
{
    frameChannel_.reset();
    if (auto printer = this->printer())
        printer->releaseUnacknowledged(this);
    if (producer_) {
        producer_->terminate();
        producer_ = nullptr;
    }
}

void RequestProtocol::terminatorFound()
{
    if (data.find("REQUEST") == std::string::npos) {
        log().error("{}: Invalid data on request channel: {}", name_, lineOf(data));
        data.clear();
        return;
    }
    log().debug("{}: Request received", name_);
    if (active_) {
        log().warning("{}: Request already active", name_);
        data.clear();
        return;
    }
    auto printer = this->printer();
    try {
        if (!printer || !producer_)
            throw base::Error("the request channel is not served");
        // Set before the first call that can throw; the catch below ends in errorHandler, which
        // clears it again.
        active_ = true;
        const std::optional<base::Json> labelSize = producer_->getLabelSize();
        if (!labelSize || labelSize->isNull()) {
            // No active label: no answer, and the line stays in the buffer.
            active_ = false;
            return;
        }
        // The type serves as a key of labels.types, so a size that is not text is looked up by its
        // JSON form: the number 7 finds the entry "7".
        labelType_ = labelSize->isText() ? labelSize->text() : base::toJson(*labelSize);
        acceptRequest(*printer);
    } catch (...) {
        errorHandler(currentFailure());
    }
    data.clear();
}

const base::Json& RequestProtocol::labelSettings(const std::string& key) const
{
    const base::Json* type = config_->at("labels.types").find(labelType_);
    if (!type)
        throw base::KeyError(fmt::format("labels.types has no {}", labelType_));
    return type->at(key);
}

void RequestProtocol::acceptRequest(PrinterFactory& printer)
{
    // Each label gets its own flag, shared by its timer callback and cancelTimer. A callback that
    // still runs after the cancel finds false and does nothing, and it cannot touch the flag of a
    // later label.
    auto pending = std::make_shared<bool>(true);
    timerPending_ = pending;
    timer_ = printer.loop().callLater(printer.timings().requestTimeout,
                                      [self = self(), pending] { self->timeout(pending); });

    std::vector<std::string> cmds;
    for (const base::Json& command : labelSettings("leap").items())
        cmds.push_back(command.text());
    auto leapProtocol =
        std::dynamic_pointer_cast<LeapProtocol>(printer.leapFactory.protocolInstance);
    // Checked before getData, so that no production starts for a label whose leap commands cannot
    // go out.
    if (!leapProtocol)
        throw base::Error("the leap channel is not connected");
    const net::Deferred<int> leapDone = leapProtocol->startLabel(cmds);

    // "pipeline" is passed on its own and defaults to true; the other convert settings go through
    // by name. {"pipeline": false, "a": 1} calls getData with false and {"a": 1}.
    bool pipeline = true;
    base::Json kw = base::Json::object();
    for (const auto& [key, value] : labelSettings("convert").members()) {
        if (key == "pipeline")
            pipeline = value.truthy();
        else
            kw[key] = value;
    }
    const net::Deferred<production::PrintData> production = producer_->getData(pipeline, kw);

    // Both results may be in already; the step runs once the later of them is.
    struct Join {
        int pending = 2;
        production::PrintData prnData;
    };
    auto join = std::make_shared<Join>();
    auto both = [self = self(), join] {
        // The first result takes the count from 2 to 1 and returns; the second takes it to 0 and
        // sends. A plain int is enough because both callbacks run on the loop thread.
        if (--join->pending > 0)
            return;
        try {
            self->sendData(join->prnData)
                .then(
                    [self](int) {
                        try {
                            self->acknoledge();
                        } catch (...) {
                            self->errorHandler(currentFailure());
                        }
                    },
                    [self](std::exception_ptr failure) {
                        try {
                            std::rethrow_exception(failure);
                        } catch (...) {
                            self->errorHandler(currentFailure());
                        }
                    });
        } catch (...) {
            self->errorHandler(currentFailure());
        }
    };
    production.then([join, both](const production::PrintData& prnData) {
        // Stored before the count goes down, since this may be the call that sends.
        join->prnData = prnData;
        both();
    });
    leapDone.then([both](int) { both(); });
}

net::Deferred<int> RequestProtocol::sendData(const production::PrintData& prnData)
{
    if (!prnData) {
        log().debug("{}: No prn data", name_);
        // An already succeeded result lets a label without print data take the same way through
        // acknoledge, with its number stored and its answer sent.
        return net::Deferred<int>::succeeded(factory().loop, 0);
    }
    auto printer = this->printer();
    if (!printer || !producer_)
        throw base::Error("the request channel has no producer");
    auto dataProtocol =
        std::dynamic_pointer_cast<DataProtocol>(printer->dataFactory.protocolInstance);
    const std::int64_t counter = producer_->getProduced();
    if (!dataProtocol)
        throw base::Error("the data channel is not connected");
    const base::Json& control = labelSettings("control");
    net::Deferred<int> ack =
        dataProtocol->sendData(logopakFrame(control.text(), counter, *prnData));
    // Set only after the write has been accepted: from here on, losing the request link no longer
    // ends the producer while this data channel remains the device's current one.
    frameChannel_ = dataProtocol;
    return ack;
}

// The flag decides, not the timer handle, which is weak and may have expired. After a true result
// the time-out of this label can no longer fail it.
bool RequestProtocol::cancelTimer()
{
    if (!timerPending_ || !*timerPending_)
        return false;
    *timerPending_ = false;
    if (auto timer = timer_.lock())
        timer->cancel();
    return true;
}

// Stores the label's number before it answers, so a failing updateMaster leaves the system without
// "000" and goes to errorHandler through the caller. A late ACK stores the number too, because the
// frame has already been taken.
void RequestProtocol::acknoledge()
{
    log().debug("{}: Data acknoledged", name_);
    if (!cancelTimer())
        log().debug("{}: But too late", name_);
    if (!producer_)
        throw base::Error("the request channel has no producer");
    frameChannel_.reset();
    try {
        producer_->updateMaster();
    } catch (...) {
        // With the link gone, no connectionLost will follow to end the producer, so it has to
        // happen here.
        if (lost_)
            release();
        throw;
    }
    active_ = false;
    if (lost_) {
        // The request link went while the label was out; the label is done, nobody is answered.
        release();
        return;
    }
    if (transport->isOpen()) // not when the time-out has just aborted it
        transport->write(std::string("000") + ACK);
}

void RequestProtocol::timeout(const std::shared_ptr<bool>& pending)
{
    if (!*pending)
        return;
    *pending = false;
    // The flag is spent first, so cancelTimer then reports a late ACK as such. The log line reads
    // "Request error 0".
    errorHandler("0");
}

void RequestProtocol::errorHandler(const std::string& failure)
{
    log().error("{}: Request error {}", name_, failure);
    active_ = false;
    // Sent before the abort, so that "Error" goes out ahead of the "Disconnected" that the lost
    // connection causes.
    updateStatus(statusEvent("_status", "Error"));
    if (transport)
        abortConnection(*transport);
}

void RequestProtocol::updateStatus(base::Json event)
{
    // 19 characters are the length of a date and time down to the second, as in YYYY-MM-DD
    // HH:MM:SS; what follows them is cut off.
    event["_lastUpdate"] = base::DateTime::now().toSecondsText().substr(0, 19);
    base::Json message = base::Json::object();
    message["update"] = std::move(event);
    for (const auto& server : servers_) {
        try {
            server->dispatch(master_, message);
        } catch (...) {
            // One server's failure keeps the message from none of the others.
        }
    }
}

} // namespace dravo::devices::logopak
