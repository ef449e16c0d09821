#pragma once

#include "base/format.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {

class Json;

enum class LogLevel { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

/// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (and "NOTSET").
std::string_view levelName(LogLevel level);
/// The inverse of `levelName`, also for a number; throws ValueError otherwise.
LogLevel parseLevel(std::string_view name);

/// Named values that a caller attaches to a record, in the order given. They live beside the
/// record's own fields, so a value named "message" or "name" never replaces those.
using LogFields = std::vector<std::pair<std::string, std::string>>;

/// One line to log, as handlers see it.
struct LogRecord {
    std::string logger;
    LogLevel level = LogLevel::Info;
    std::string message;
    /// The exception that was being handled ("TypeName: what"), or empty.
    std::string exception;
    std::chrono::system_clock::time_point created;
    std::string threadName;
    /// Milliseconds from the start of logging to `created`, and the millisecond part of
    /// `created`, as the maker of a record handed in whole gave them.
    std::optional<double> relativeCreated;
    std::optional<double> msecs;
    /// Further attributes by name: the source place ("pathname", "lineno", "funcName", ...)
    /// and extra fields of a record made elsewhere. A format that names one shows it.
    std::map<std::string, std::string, std::less<>> attributes;
    /// What the caller attached; a format picks one as %(fields.NAME)s.
    LogFields fields;
};

/// Turns a record into text by a pattern of %(name)s fields: asctime, name, levelname,
/// levelno, message, threadName, process, created. Width flags as in "%(levelname)-8s".
/// %(fields.NAME)s is the attached field NAME, empty when the record has none of that name.
class LogFormatter {
public:
    explicit LogFormatter(std::string pattern = "%(message)s", std::string dateFormat = "");
    std::string format(const LogRecord& record) const;

private:
    std::string pattern_;
    std::string dateFormat_;
};

/// A destination of log records. Subclasses write somewhere; the base filters by level.
class LogHandler {
public:
    virtual ~LogHandler() = default;
    void setLevel(LogLevel level) { level_ = level; }
    LogLevel level() const { return level_; }
    void setFormatter(std::shared_ptr<const LogFormatter> f) { formatter_ = std::move(f); }
    /// Filters by level, formats and writes; never throws. A record logged on a thread that is
    /// inside this handler's `emit` is not handed to it again.
    void handle(const LogRecord& record);

protected:
    std::string formatted(const LogRecord& record) const;
    virtual void emit(const LogRecord& record) = 0;
    /// False for a record this handler drops whatever it holds; asked before the handler's
    /// lock is taken, so that a record logged under a lock of another handler's `emit` never
    /// waits for this one's.
    virtual bool takes(const LogRecord&) const { return true; }

private:
    LogLevel level_ = LogLevel::NotSet;
    std::shared_ptr<const LogFormatter> formatter_;
    std::mutex mutex_;
};

/// Keeps every record in memory, for tests and for pages that show recent lines.
class MemoryLogHandler : public LogHandler {
public:
    std::vector<LogRecord> records() const;
    /// True when a record's message contains `text`.
    bool contains(std::string_view text) const;
    /// All formatted lines joined by "\n".
    std::string text() const;
    void clear();

protected:
    void emit(const LogRecord& record) override;

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    std::vector<std::string> lines_;
};

/// Writes to a file, optionally rotating it at `maxBytes` and keeping `backupCount` old ones
/// ("log.txt.1", "log.txt.2", ...). The live-log viewer reads `filename()`.
class FileLogHandler : public LogHandler {
public:
    FileLogHandler(std::string filename, bool append = true, std::size_t maxBytes = 0,
                   std::size_t backupCount = 0);
    ~FileLogHandler() override;
    const std::string& filename() const { return filename_; }

protected:
    void emit(const LogRecord& record) override;

private:
    std::string filename_;
    std::shared_ptr<void> sink_;
};

/// A named logger. Loggers form a tree by their dotted names under the root logger; a record
/// goes to the handlers of its logger and, while `propagate` holds, of every ancestor.
/// Loggers live for the whole process, so references to them stay valid.
class Logger {
public:
    explicit Logger(std::string name);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }
    void setLevel(LogLevel level);
    /// The own level, or the first one set above it.
    LogLevel effectiveLevel() const;
    bool enabled(LogLevel level) const;

    template <class... Args>
    void debug(std::string_view pattern, const Args&... args)
    {
        log(LogLevel::Debug, pattern, args...);
    }
    template <class... Args>
    void info(std::string_view pattern, const Args&... args)
    {
        log(LogLevel::Info, pattern, args...);
    }
    template <class... Args>
    void warning(std::string_view pattern, const Args&... args)
    {
        log(LogLevel::Warning, pattern, args...);
    }
    template <class... Args>
    void error(std::string_view pattern, const Args&... args)
    {
        log(LogLevel::Error, pattern, args...);
    }
    /// Logs at error level with the exception being handled. Call it inside a catch block.
    template <class... Args>
    void exception(std::string_view pattern, const Args&... args)
    {
        if (enabled(LogLevel::Error))
            emit(LogLevel::Error, vformat(pattern, {FormatArg(args)...}), currentException());
    }
    template <class... Args>
    void log(LogLevel level, std::string_view pattern, const Args&... args)
    {
        if (enabled(level))
            emit(level,
                 sizeof...(Args) ? vformat(pattern, {FormatArg(args)...}) : std::string(pattern));
    }

    /// Logs with `fields` attached to the record (see `LogFields`).
    template <class... Args>
    void logFields(LogLevel level, LogFields fields, std::string_view pattern, const Args&... args)
    {
        if (enabled(level))
            emit(level,
                 sizeof...(Args) ? vformat(pattern, {FormatArg(args)...}) : std::string(pattern),
                 {}, std::move(fields));
    }

    void emit(LogLevel level, std::string message, std::string exception = {},
              LogFields fields = {});

    /// Hands a ready-made record to the handlers of this logger and its ancestors as it is:
    /// the logger's own level is not applied, each handler's level is. The record keeps its
    /// own logger name and times.
    void handle(const LogRecord& record);

    /// "TypeName: what" of the exception being handled, or "" outside a catch block.
    static std::string currentException();

private:
    friend class LogRegistry;
    std::string name_;
    /// Relinked under the registry's lock as loggers appear, read without it by `enabled`.
    std::atomic<Logger*> parent_{nullptr};
    std::atomic<int> level_{0};
    bool propagate_ = true;
    std::vector<std::shared_ptr<LogHandler>> handlers_;
};

/// The logger of that dotted name, made on first use. "" and "root" give the root logger.
Logger& logger(std::string_view name);

/// A factory for handler classes named in a logging configuration ("logging.StreamHandler").
/// It receives the handler's configuration entry.
using LogHandlerFactory = std::function<std::shared_ptr<LogHandler>(const Json& entry)>;
void registerLogHandlerClass(std::string className, LogHandlerFactory factory);

/// Replaces the logging set-up by a configuration of the dictionary form: `formatters`
/// (`format`, `datefmt`), `handlers` (`class`, `level`, `formatter`, and `stream`,
/// `filename`, `mode`, `maxBytes`, `backupCount` for the built-in classes), `loggers`
/// (`level`, `handlers`, `propagate`) and `root`. Throws ValueError for an unknown class or
/// level, naming it. Built-in classes: logging.StreamHandler, logging.FileHandler,
/// logging.handlers.RotatingFileHandler, logging.NullHandler.
void configureLogging(const Json& config);

/// The handler that a configuration named, or null. The live-log viewer finds the log file so.
std::shared_ptr<LogHandler> configuredHandler(std::string_view name);

/// Adds `handler` to the root logger for the lifetime of this object (tests, live views).
class ScopedLogHandler {
public:
    explicit ScopedLogHandler(std::shared_ptr<LogHandler> handler,
                              std::string_view loggerName = "");
    ~ScopedLogHandler();
    ScopedLogHandler(const ScopedLogHandler&) = delete;
    ScopedLogHandler& operator=(const ScopedLogHandler&) = delete;

private:
    std::shared_ptr<LogHandler> handler_;
    std::string loggerName_;
};

/// Names the calling thread in log records ("MainThread" for the first one).
void setThreadName(std::string name);
const std::string& threadName();

} // namespace dravo::base
