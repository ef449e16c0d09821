/*
 * Brings up a Logopak line in a fixed order: a reset connection first, then after a delay the leap
 * and data channels side by side, and last the request channel, whose connection completes the
 * sequence. Each run has a generation number that its callbacks carry; ending the sequence raises
 * the number, so that late callbacks of that run do nothing. One start time-out bounds the run,
 * and a failed step takes the same way out as that time-out. Callbacks hold the device weakly, so
 * pending network work does not keep it alive.
 */
#include "devices/logopak/logopak_printer.h"

#include "base/log.h"
#include "devices/logopak/request_protocol.h"
#include "net/deferred.h"
#include "net/event_loop.h"
#include "net/thread_pool.h"
#include "push/pub_sub.h"

namespace dravo::devices::logopak {

namespace {

base::Logger& log()
{
    return base::logger("logopak");
}

std::string failureText(const std::exception_ptr& failure)
{
    // An `exception_ptr` can be read only by throwing it again; what is not a `std::exception` has
    // no text to give.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

template <class P>
ChannelFactory::Maker makerOf()
{
    return [](ChannelFactory& factory) { return std::make_shared<P>(factory); };
}

} // namespace

// The base gets a copy of `setup`, since `pubSub` is still read from it further down. The channel
// factories start with an empty device pointer: `shared_from_this` does not work during
// construction, so `begin` fills it in.
PrinterFactory::PrinterFactory(DeviceSetup setup, ProducerDepsSource producerDeps,
                               LogopakTimings timings)
    : ControllableFactory(DeviceSetup(setup)), dataFactory(loop_, {}, makerOf<DataProtocol>()),
      requestFactory(loop_, {}, makerOf<RequestProtocol>()),
      leapFactory(loop_, {}, makerOf<LeapProtocol>()), producerDeps_(std::move(producerDeps)),
      timings_(timings), logName_(name().empty() ? "None" : name()),
      // Productions of one device run one after the other, so one thread is enough.
      workers_(std::make_shared<net::ThreadPool>(1, "logopak")), pubSub_(setup.pubSub)
{
    // The connection lines go to this device's own logger, with its name as the tool gives it.
    quiet_ = true;
}

// By now every weak pointer to the device has expired, so the callbacks of the sequence do nothing
// and the connections have to be ended here. The timers go first; then all that is still open is
// moved into `drop`, which runs on the loop thread, or right here when the loop has stopped.
PrinterFactory::~PrinterFactory()
{
    net::cancel(startTimeout_);
    net::cancel(delayTimer_);
    std::vector<std::shared_ptr<LogopakProtocol>> channels;
    for (ChannelFactory* factory : {&requestFactory, &leapFactory, &dataFactory})
        if (factory->protocolInstance)
            channels.push_back(std::move(factory->protocolInstance));
    auto attempts = std::move(attempts_);
    std::shared_ptr<ResetProtocol> reset = resetProtocol_->lock();
    // Captures by value and never `this`: when posted, it may run after the device is gone.
    auto drop = [channels, attempts, reset, held = std::move(unacknowledged_)] {
        if (held)
            held->release();
        for (const auto& attempt : attempts)
            attempt.cancel();
        if (reset && reset->transport)
            abortConnection(*reset->transport);
        for (const auto& channel : channels) {
            if (auto request = std::dynamic_pointer_cast<RequestProtocol>(channel))
                request->release();
            if (channel->transport)
                abortConnection(*channel->transport);
        }
    };
    // Once the loop has ended, nothing else touches the connections: they end here.
    if (loop_.inLoopThread() || loop_.stopped())
        drop();
    else
        loop_.post(drop);
    // No production outlives the device's records: a running one is waited for.
    workers_->stop();
}

void PrinterFactory::begin()
{
    // Must run once a `shared_ptr` owns the device, and before `restart`: a protocol whose factory
    // has no device pointer would not enter itself in `protocolInstance`.
    const std::weak_ptr<PrinterFactory> self =
        std::static_pointer_cast<PrinterFactory>(shared_from_this());
    for (ChannelFactory* factory : {&dataFactory, &requestFactory, &leapFactory})
        factory->printer = self;
    restart();
}

std::vector<std::shared_ptr<push::PushServer>> PrinterFactory::wampServers() const
{
    return pubSub_ ? pubSub_->servers() : std::vector<std::shared_ptr<push::PushServer>>{};
}

void PrinterFactory::restart()
{
    doConnect();
}

net::TcpTarget PrinterFactory::endpoint(const std::string& key) const
{
    net::TcpTarget target = createEndpoint(key);
    log().debug("{}: Connecting {} {}", logName_, target.host, target.port);
    // The start time-out bounds the whole sequence; an attempt has no limit of its own.
    target.timeout = timings_.startTimeout + std::chrono::hours(1);
    return target;
}

std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> PrinterFactory::connect()
{
    log().debug("{}: Restart", logName_);
    // A missing or malformed address fails the call before anything is under way.
    const net::TcpTarget resetTarget = endpoint("reset");
    // The new number makes callbacks left from an earlier run stale. For example, a timer set in
    // run 3 finds run 4 current and returns.
    const unsigned generation = ++generation_;
    auto weak =
        std::weak_ptr<PrinterFactory>(std::static_pointer_cast<PrinterFactory>(shared_from_this()));
    startTimeout_ = loop_.callLater(timings_.startTimeout, [weak, generation] {
        if (auto self = weak.lock(); self && self->current(generation))
            self->connectionLost();
    });
    deferred_ = net::Deferred<std::shared_ptr<net::TcpProtocol>>(loop_);
    // Cancelling the result from outside stops the timers and attempts of this run, but leaves a
    // later run alone.
    deferred_->onCancel([weak, generation] {
        if (auto self = weak.lock(); self && self->current(generation))
            self->endSequence();
    });
    const net::Deferred<std::shared_ptr<net::TcpProtocol>> sequence = *deferred_;

    // The maker captures no device pointer, since it may be called after the device is gone. It
    // leaves the protocol in a shared slot, where the destructor finds a reset connection that is
    // still open.
    auto reset = net::connectTcp(loop_, resetTarget,
                                 [&loop = loop_, hold = timings_.resetHold, slot = resetProtocol_] {
                                     auto protocol = std::make_shared<ResetProtocol>(loop, hold);
                                     *slot = protocol;
                                     return protocol;
                                 });
    // Replaces the whole list, so handles of an earlier run are not kept.
    attempts_ = {reset};
    reset.then(
        [weak, generation](const std::shared_ptr<net::TcpProtocol>&) {
            if (auto self = weak.lock(); self && self->current(generation))
                self->delayed(generation);
        },
        [weak, generation](std::exception_ptr failure) {
            if (auto self = weak.lock(); self && self->current(generation))
                self->errorHandler(failureText(failure));
        });
    return sequence;
}

void PrinterFactory::delayed(unsigned generation)
{
    auto weak =
        std::weak_ptr<PrinterFactory>(std::static_pointer_cast<PrinterFactory>(shared_from_this()));
    // Counted from the moment the reset connection is made, not from its close.
    delayTimer_ = loop_.callLater(timings_.leapDelay, [weak, generation] {
        if (auto self = weak.lock(); self && self->current(generation))
            self->connectPrinter(generation);
    });
}

net::Deferred<std::shared_ptr<net::TcpProtocol>>
PrinterFactory::connectChannel(const std::string& key, ChannelFactory& factory)
{
    // `factory` is a member of the device, so the callbacks below may use the reference only after
    // `weak` has locked.
    auto weak =
        std::weak_ptr<PrinterFactory>(std::static_pointer_cast<PrinterFactory>(shared_from_this()));
    auto attempt = net::connectTcp(
        loop_, endpoint(key),
        [weak, &factory, &loop = loop_]() -> std::shared_ptr<net::TcpProtocol> {
            if (weak.lock())
                return factory.buildProtocol();
            // The device has gone: the connection closes again at once.
            return std::make_shared<ResetProtocol>(loop, std::chrono::steady_clock::duration{});
        });
    attempts_.push_back(attempt);
    // A cancelled attempt leaves the slot as it stands; only a real failure empties it.
    attempt.then({}, [weak, &factory](std::exception_ptr failure) {
        if (weak.lock() && !net::isCancelled(failure))
            factory.clientConnectionFailed();
    });
    return attempt;
}

void PrinterFactory::connectPrinter(unsigned generation)
{
    // Both attempts run side by side, the leap one started first; the sequence goes on once
    // both have ended, and fails when either did, since a line without its leap or data channel
    // could take no label.
    struct Join {
        // Shared by both attempts. If leap fails and data connects, the first end stores the
        // failure and takes `pending` from 2 to 1; the second takes it to 0 and reports the stored
        // failure. When both fail, the first one is reported.
        int pending = 2;
        std::exception_ptr failure;
    };
    auto join = std::make_shared<Join>();
    auto weak =
        std::weak_ptr<PrinterFactory>(std::static_pointer_cast<PrinterFactory>(shared_from_this()));
    auto ended = [weak, generation, join](std::exception_ptr failure) {
        if (failure && !join->failure)
            join->failure = failure;
        if (--join->pending > 0)
            return;
        auto self = weak.lock();
        if (!self || !self->current(generation))
            return;
        if (join->failure)
            self->errorHandler(failureText(join->failure));
        else
            self->connectRequest(generation);
    };
    // Handlers are attached only after both attempts exist. If the data address throws, the leap
    // attempt has no handler that could count down, and the failure is reported once, from the
    // catch.
    try {
        auto leap = connectChannel("leap", leapFactory);
        auto data = connectChannel("data", dataFactory);
        for (auto& attempt : {leap, data})
            attempt.then([ended](const std::shared_ptr<net::TcpProtocol>&) { ended(nullptr); },
                         ended);
    } catch (const std::exception& e) {
        errorHandler(e.what());
    }
}

void PrinterFactory::connectRequest(unsigned generation)
{
    auto weak =
        std::weak_ptr<PrinterFactory>(std::static_pointer_cast<PrinterFactory>(shared_from_this()));
    try {
        auto request = connectChannel("request", requestFactory);
        request.then(
            [weak, generation](const std::shared_ptr<net::TcpProtocol>& protocol) {
                // The run has succeeded: the time-out must stop, or it would later drop a working
                // line. The attempts are forgotten too, so that ending the sequence afterwards has
                // nothing to cancel.
                auto self = weak.lock();
                if (!self || !self->current(generation))
                    return;
                self->stopTimeout();
                self->attempts_.clear();
                if (self->deferred_)
                    self->deferred_->resolve(protocol);
            },
            [weak, generation](std::exception_ptr failure) {
                if (auto self = weak.lock(); self && self->current(generation))
                    self->errorHandler(failureText(failure));
            });
    } catch (const std::exception& e) {
        errorHandler(e.what());
    }
}

void PrinterFactory::stopTimeout()
{
    net::cancel(startTimeout_);
}

// Ends in `connectionLost`, as the start time-out does, so both kinds of failure are handled
// alike.
void PrinterFactory::errorHandler(const std::string& failure)
{
    log().warning("{}: Failure {}", logName_, failure);
    connectionLost();
}

void PrinterFactory::endSequence()
{
    // Raised before anything is cancelled, so that failure handlers set off by the cancelling find
    // their run stale and do not report an error.
    ++generation_;
    net::cancel(delayTimer_);
    stopTimeout();
    // Moved out first, so that the loop walks a list that no callback can change.
    auto attempts = std::move(attempts_);
    for (const auto& attempt : attempts)
        attempt.cancel();
}

void PrinterFactory::cleanup()
{
    // Dropping the channels can lead back here; the inner call returns and leaves the work to the
    // outer one.
    if (inReset_)
        return;
    inReset_ = true;
    stopTimeout();
    abortChannels();
    inReset_ = false;
}

// Keeps at most one request, whose label still awaits its ACK. A different one held before is
// released first; handing in the same one again releases nothing.
void PrinterFactory::holdUnacknowledged(std::shared_ptr<RequestProtocol> request)
{
    if (unacknowledged_ && unacknowledged_ != request)
        unacknowledged_->release();
    unacknowledged_ = std::move(request);
}

void PrinterFactory::releaseUnacknowledged(const RequestProtocol* request)
{
    // A request that has been replaced meanwhile must not clear its successor's entry.
    if (unacknowledged_.get() == request)
        unacknowledged_ = nullptr;
}

void PrinterFactory::abortChannels()
{
    // A label still out on the data channel ends with it: its ACK can no longer come.
    if (auto held = std::move(unacknowledged_))
        held->release();
    for (ChannelFactory* factory : {&requestFactory, &leapFactory, &dataFactory}) {
        // The slot is emptied before the abort, so a loss reported later finds no entry of its own
        // to remove, while the local pointer keeps the protocol alive through the call.
        std::shared_ptr<LogopakProtocol> protocol = std::move(factory->protocolInstance);
        factory->protocolInstance = nullptr;
        if (protocol && protocol->transport)
            abortConnection(*protocol->transport);
    }
}

} // namespace dravo::devices::logopak
