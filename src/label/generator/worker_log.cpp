/*
 * Carries log records from a worker process to the server over the socket that also carries the
 * worker's answers. In the worker, `ServerLogHandler` passes each record to the shared
 * `WorkerSender`, which encodes it and writes it under a lock. In the server, `relayLogRecord`
 * decodes the message and gives it to the logger of the same name. `encodeLogRecord` and `decode`
 * must agree on the field names and on the unit of time.
 */
#include "label/generator/worker_log.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "label/generator/message_socket.h"

#include <chrono>

namespace dravo::label {

namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

/// Hands every record to the server through the worker's socket; it formats nothing, so the
/// server's own formats apply.
class ServerLogHandler : public base::LogHandler {
public:
    explicit ServerLogHandler(std::shared_ptr<WorkerSender> sender) : sender_(std::move(sender)) {}

protected:
    void emit(const base::LogRecord& record) override { sender_->sendRecord(record); }

private:
    std::shared_ptr<WorkerSender> sender_;
};

// Needs a message of at least one byte, the mark, which is cut off before parsing.
base::LogRecord decode(std::string_view message)
{
    const base::Json fields = base::parseJson(message.substr(1));
    base::LogRecord record;
    record.logger = fields.at("name").text();
    record.level = static_cast<base::LogLevel>(fields.at("level").asInt());
    record.message = fields.at("message").text();
    record.exception = fields.at("exception").text();
    record.created = system_clock::time_point(microseconds(fields.at("created").asInt()));
    record.threadName = fields.at("thread").text();
    return record;
}

} // namespace

void WorkerSender::send(std::string_view message)
{
    // Answers and records share this lock, so that one message's bytes cannot land inside
    // another's.
    std::lock_guard lock(turn_);
    if (!socket_)
        throw base::SystemError("the label worker's socket is closed");
    socket_->send(message);
}

void WorkerSender::sendRecord(const base::LogRecord& record) noexcept
{
    try {
        // Encoding happens before the lock is taken, so a long record does not hold up an answer,
        // and inside the `try`, since the function may not throw.
        std::string message = encodeLogRecord(record);
        std::lock_guard lock(turn_);
        if (socket_)
            socket_->send(message);
    } catch (const std::exception&) {
        // The pool has gone: nobody is left to read the record.
    }
}

void WorkerSender::close()
{
    // Waits for a send in progress. Once this returns, the socket may be destroyed even though
    // handlers still share the sender.
    std::lock_guard lock(turn_);
    socket_ = nullptr;
}

void registerServerLogHandler(std::shared_ptr<WorkerSender> sender)
{
    base::registerLogHandlerClass(kServerLogHandlerClass, [sender](const base::Json&) {
        return std::make_shared<ServerLogHandler>(sender);
    });
}

std::string encodeLogRecord(const base::LogRecord& record)
{
    // Whole microseconds since the clock's epoch; anything finer is dropped, so 1.5 s is sent as
    // 1500000.
    const auto created =
        std::chrono::duration_cast<microseconds>(record.created.time_since_epoch()).count();
    const base::Json fields(base::JsonObject{{"name", record.logger},
                                             {"level", static_cast<int>(record.level)},
                                             {"message", record.message},
                                             {"exception", record.exception},
                                             {"created", static_cast<std::int64_t>(created)},
                                             {"thread", record.threadName}});
    return kLogRecordMark + base::toJson(fields);
}

void relayLogRecord(std::string_view message)
{
    base::LogRecord record;
    try {
        record = decode(message);
    } catch (const base::Error& e) {
        base::logger("tlmproc").warning("A label worker sent a log record that cannot be read: {}",
                                        e.what());
        return;
    }
    // Looked up before the suffix is added, so the server's level for the plain name decides; a
    // record of "tlmproc" is then shown as "tlmproc[worker]".
    base::Logger& logger = base::logger(record.logger);
    if (!logger.enabled(record.level))
        return;
    record.logger += "[worker]";
    logger.handle(record);
}

} // namespace dravo::label
