#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dravo::base {
struct LogRecord;
}

namespace dravo::label {

class MessageSocket;

/// The class by which a worker's logging configuration (`logging.confProcessors`) names the
/// handler that hands its records to the server's log.
inline constexpr const char* kServerLogHandlerClass = "standalone.processor.ServerLogHandler";

/// The first byte of a worker's message that carries a log record rather than an answer.
inline constexpr char kLogRecordMark = '\2';

/// The sending end of a worker's socket, shared by its answers and its log records, which may
/// come from any thread: one message at a time. After `close` (the worker's end) log records
/// are dropped; an answer then is an error.
class WorkerSender {
public:
    explicit WorkerSender(MessageSocket& socket) : socket_(&socket) {}

    /// Writes one message whole. SystemError when the pool has gone or the sender is closed.
    void send(std::string_view message);
    /// Sends a log record; drops it when the pool cannot take it.
    void sendRecord(const base::LogRecord& record) noexcept;
    void close();

private:
    std::mutex turn_;
    MessageSocket* socket_;
};

/// Makes `kServerLogHandlerClass` known to the logging configuration of this process: each
/// handler of that class sends the records it is given through `sender`.
void registerServerLogHandler(std::shared_ptr<WorkerSender> sender);

/// A log record as a worker sends it: the mark, then its logger, level, message, exception,
/// time and thread as JSON.
std::string encodeLogRecord(const base::LogRecord& record);

/// Hands on a record that a worker sent to the server's logger of the same name, when that
/// logger's level takes it, and so to the server's log file, console and live log. The record
/// names its logger with "[worker]" appended: the log shows where it was written. A message
/// that cannot be read is reported as a warning of "tlmproc".
void relayLogRecord(std::string_view message);

} // namespace dravo::label
