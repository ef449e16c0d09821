/*
 * Carries log records from named loggers to handlers that write them as text. Logger::emit builds
 * a LogRecord and passes it to the one LogRegistry, which walks from that logger through its
 * parents and offers the record to their handlers. LogHandler::handle then filters by level, takes
 * the handler's lock and calls the virtual emit, which gets its text from LogFormatter. The
 * registry's shared mutex lets dispatches run side by side while changes to the logger tree wait.
 * configureLogging builds a new set-up from JSON before it replaces the one in use.
 */
#include "base/log.h"

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>

namespace dravo::base {

// ---- levels -----------------------------------------------------------------------------------

std::string_view levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::NotSet:
        return "NOTSET";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Critical:
        return "CRITICAL";
    }
    return "LEVEL";
}

// Compares without regard to ASCII case, so "Warn" gives Warning. Text that is no known name may
// still be a number, which is cast as it is, even if no enumerator has that value.
LogLevel parseLevel(std::string_view name)
{
    std::string upper;
    for (char c : name)
        upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (upper == "NOTSET")
        return LogLevel::NotSet;
    if (upper == "DEBUG")
        return LogLevel::Debug;
    if (upper == "INFO")
        return LogLevel::Info;
    if (upper == "WARNING" || upper == "WARN")
        return LogLevel::Warning;
    if (upper == "ERROR")
        return LogLevel::Error;
    if (upper == "CRITICAL" || upper == "FATAL")
        return LogLevel::Critical;
    if (auto n = parseInt(name))
        return static_cast<LogLevel>(*n);
    throw ValueError(format("unknown log level \"{}\"", name));
}

// ---- thread names -----------------------------------------------------------------------------

namespace {

std::string& threadNameSlot()
{
    thread_local std::string name;
    return name;
}

std::atomic<int> threadCounter{0};

} // namespace

void setThreadName(std::string name)
{
    threadNameSlot() = std::move(name);
}

// Names are handed out on first use: the first unnamed thread to ask gets "MainThread", the next
// "Thread-1". An empty name counts as unset, so setThreadName with an empty string makes the next
// call pick a new one.
const std::string& threadName()
{
    std::string& name = threadNameSlot();
    if (name.empty()) {
        int n = threadCounter.fetch_add(1);
        name = n == 0 ? "MainThread" : format("Thread-{}", n);
    }
    return name;
}

// ---- formatter --------------------------------------------------------------------------------

LogFormatter::LogFormatter(std::string pattern, std::string dateFormat)
    : pattern_(std::move(pattern)), dateFormat_(std::move(dateFormat))
{
}

namespace {

// Gives local time. Only the default format gets milliseconds: 5250 ms since the epoch leaves 250
// and adds ",250".
std::string asctime(std::chrono::system_clock::time_point t, const std::string& dateFormat)
{
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[128];
    std::size_t n = std::strftime(
        buf, sizeof buf, dateFormat.empty() ? "%Y-%m-%d %H:%M:%S" : dateFormat.c_str(), &tm);
    std::string out(buf, n);
    if (dateFormat.empty())
        out += format(",{:03}", ms);
    return out;
}

// Pads `value` to the width of a "%-8s" style conversion.
void appendPadded(std::string& out, std::string_view value, std::string_view spec)
{
    // For "INFO", the spec "-8" adds four spaces after the value and "8" adds four before it. A
    // precision is cut off and ignored, and a value longer than the width is kept whole.
    bool left = !spec.empty() && spec[0] == '-';
    std::string_view digits = left ? spec.substr(1) : spec;
    std::size_t dot = digits.find('.');
    if (dot != std::string_view::npos)
        digits = digits.substr(0, dot);
    std::size_t width = static_cast<std::size_t>(parseInt(digits).value_or(0));
    std::size_t pad = value.size() < width ? width - value.size() : 0;
    if (!left)
        out.append(pad, ' ');
    out += value;
    if (left)
        out.append(pad, ' ');
}

} // namespace

namespace {

constexpr std::string_view kFieldPrefix = "fields.";

std::string fieldValue(const LogRecord& r, std::string_view name)
{
    for (const auto& [key, value] : r.fields)
        if (key == name)
            return value;
    return {};
}

} // namespace

// Scans the pattern once, copying literal text and replacing each %(key) conversion. In
// "%(levelname)-8s|" close stops at the ")", spec is "-8", typePos stops at the "s", and the loop
// goes on with "|".
std::string LogFormatter::format(const LogRecord& r) const
{
    std::string out;
    const std::string& p = pattern_;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%' || i + 1 >= p.size()) {
            out.push_back(p[i]);
            continue;
        }
        if (p[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // A % that opens no complete %(key) is literal: only the sign is copied here, and the
        // characters after it go through the loop as usual.
        std::size_t close = p[i + 1] == '(' ? p.find(')', i + 2) : std::string::npos;
        if (close == std::string::npos) {
            out.push_back('%');
            continue;
        }
        std::string_view key(p.data() + i + 2, close - i - 2);
        std::size_t typePos = close + 1;
        while (typePos < p.size() &&
               (p[typePos] == '-' || p[typePos] == '.' || (p[typePos] >= '0' && p[typePos] <= '9')))
            ++typePos;
        if (typePos >= p.size()) {
            out.append(p, i, std::string::npos);
            break;
        }
        std::string_view spec(p.data() + close + 1, typePos - close - 1);
        std::string value;
        // The order decides: a key with the prefix looks only at fields, and an entry in
        // attributes replaces the built-in value of the same name. msecs and relativeCreated are
        // shown only if the record carries them.
        if (key.starts_with(kFieldPrefix))
            value = fieldValue(r, key.substr(kFieldPrefix.size()));
        else if (auto extra = r.attributes.find(key); extra != r.attributes.end())
            value = extra->second;
        else if (key == "message")
            value = r.message;
        else if (key == "name")
            value = r.logger;
        else if (key == "levelname")
            value = levelName(r.level);
        else if (key == "levelno")
            value = std::to_string(static_cast<int>(r.level));
        else if (key == "asctime")
            value = asctime(r.created, dateFormat_);
        else if (key == "threadName")
            value = r.threadName;
        else if (key == "process")
            value = std::to_string(::getpid());
        else if (key == "created")
            value = dravo::base::format(
                "{:.3f}", std::chrono::duration<double>(r.created.time_since_epoch()).count());
        else if (key == "msecs" && r.msecs)
            value = dravo::base::format("{:.0f}", *r.msecs);
        else if (key == "relativeCreated" && r.relativeCreated)
            value = dravo::base::format("{:.0f}", *r.relativeCreated);
        else
            value = "?"; // fields a C++ program cannot know (module, lineno, ...)
        appendPadded(out, value, spec);
        // Leaves i on the conversion letter, which the loop's step then skips. The letter itself
        // is not looked at, so "d" and "s" give the same text.
        i = typePos;
    }
    if (!r.exception.empty()) {
        out += "\n";
        out += r.exception;
    }
    return out;
}

// ---- handlers ---------------------------------------------------------------------------------

namespace {

/// The handler whose `emit` runs on this thread, if any.
thread_local const LogHandler* emitting = nullptr;

} // namespace

// The level test and the recursion test come before the lock, so a record that is dropped never
// waits for a writer. No exception from emit leaves this method.
void LogHandler::handle(const LogRecord& record)
{
    if (static_cast<int>(record.level) < static_cast<int>(level_))
        return;
    // A record logged by this handler's own writing (a failing publisher, say) would come back
    // here without end; it goes to the other handlers only.
    if (emitting == this)
        return;
    try {
        std::lock_guard lock(mutex_);
        // The previous value is kept because one handler's emit may log to another on the same
        // thread. Restore puts it back even when emit throws; otherwise this handler would stay
        // marked and drop later records from this thread.
        const LogHandler* outer = std::exchange(emitting, this);
        struct Restore {
            const LogHandler* outer;
            ~Restore() { emitting = outer; }
        } restore{outer};
        emit(record);
    } catch (...) {
        // A handler that cannot write must not take the caller down with it.
        std::fputs("logging: a handler failed to write a record\n", stderr);
    }
}

std::string LogHandler::formatted(const LogRecord& record) const
{
    static const LogFormatter plain;
    return (formatter_ ? *formatter_ : plain).format(record);
}

namespace {

// Borrows the stream and never closes it, so the stream must stay open as long as the handler is
// in use. Each record is flushed at once and does not sit in the buffer if the process dies.
class StreamLogHandler : public LogHandler {
public:
    explicit StreamLogHandler(std::FILE* stream) : stream_(stream) {}

protected:
    void emit(const LogRecord& record) override
    {
        std::string line = formatted(record);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stream_);
        std::fflush(stream_);
    }

private:
    std::FILE* stream_;
};

class NullLogHandler : public LogHandler {
protected:
    void emit(const LogRecord&) override {}
};

} // namespace

// Opens the file at construction, creating parent directories first. Rotation needs both maxBytes
// and backupCount above zero; otherwise one plain file is used, and append matters only there.
FileLogHandler::FileLogHandler(std::string filename, bool append, std::size_t maxBytes,
                               std::size_t backupCount)
    : filename_(std::move(filename))
{
    try {
        std::filesystem::path parent = std::filesystem::path(filename_).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent);
        // The _st sinks do no locking themselves and count on handle, which holds the handler's
        // mutex around emit.
        if (maxBytes > 0 && backupCount > 0)
            sink_ = std::make_shared<spdlog::sinks::rotating_file_sink_st>(filename_, maxBytes,
                                                                           backupCount);
        else
            sink_ = std::make_shared<spdlog::sinks::basic_file_sink_st>(filename_, !append);
    } catch (const std::exception& e) {
        throw SystemError(format("cannot open log file \"{}\": {}", filename_, e.what()));
    }
    // The line is already formatted, so the sink must print the bare payload; its default pattern
    // would put a second time and level in front.
    static_cast<spdlog::sinks::sink*>(sink_.get())->set_pattern("%v");
}

FileLogHandler::~FileLogHandler() = default;

void FileLogHandler::emit(const LogRecord& record)
{
    std::string line = formatted(record);
    auto* sink = static_cast<spdlog::sinks::sink*>(sink_.get());
    // msg only refers to line and the logger name, so both must live until log returns. The level
    // given here is fixed: handle has already filtered by the record's own level, and the pattern
    // does not print this one.
    spdlog::details::log_msg msg(spdlog::string_view_t(record.logger), spdlog::level::info,
                                 spdlog::string_view_t(line));
    sink->log(msg);
    sink->flush();
}

std::vector<LogRecord> MemoryLogHandler::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

// Searches the raw messages, not the formatted lines, so a level name that comes from the pattern
// is not found here.
bool MemoryLogHandler::contains(std::string_view text) const
{
    std::lock_guard lock(mutex_);
    for (const LogRecord& r : records_)
        if (r.message.find(text) != std::string::npos)
            return true;
    return false;
}

std::string MemoryLogHandler::text() const
{
    std::lock_guard lock(mutex_);
    return join(lines_, "\n");
}

void MemoryLogHandler::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
    lines_.clear();
}

// records_ and lines_ grow in step, one entry each per record. The line is made on arrival, so a
// formatter set later does not change it.
void MemoryLogHandler::emit(const LogRecord& record)
{
    std::string line = formatted(record);
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    lines_.push_back(std::move(line));
}

// ---- registry ---------------------------------------------------------------------------------

class LogRegistry {
public:
    static LogRegistry& instance()
    {
        static LogRegistry* registry = new LogRegistry; // lives past every static destructor
        return *registry;
    }

    // The empty name and "root" both mean the root logger. Other loggers are created on first
    // request and never removed, so the reference stays valid.
    Logger& get(std::string_view name)
    {
        if (name.empty() || name == "root")
            return *root_;
        {
            // An existing logger needs only the shared lock. It is released before the exclusive
            // one is taken, since a shared_mutex cannot be upgraded; try_emplace then copes with
            // another thread having added the name in between.
            std::shared_lock lock(mutex_);
            auto it = loggers_.find(std::string(name));
            if (it != loggers_.end())
                return *it->second;
        }
        std::unique_lock lock(mutex_);
        auto [it, fresh] = loggers_.try_emplace(std::string(name));
        if (fresh) {
            it->second = std::make_unique<Logger>(std::string(name));
            // A new logger can come between existing ones: if "a.b.c" hung under "a", creating
            // "a.b" must move it there.
            relink();
        }
        return *it->second;
    }

    // Each logger's parent is its nearest existing dotted ancestor, else the root.
    void relink()
    {
        for (auto& [name, logger] : loggers_) {
            logger->parent_ = root_.get();
            std::string prefix = name;
            // "a.b.c" is tried as "a.b" and then "a"; if neither exists, the root set above stays.
            for (std::size_t dot = prefix.rfind('.'); dot != std::string::npos;
                 dot = prefix.rfind('.')) {
                prefix.resize(dot);
                auto it = loggers_.find(prefix);
                if (it != loggers_.end()) {
                    logger->parent_ = it->second.get();
                    break;
                }
            }
        }
    }

    // Logger levels are not tested here; each handler applies its own. A handler attached to two
    // loggers on the path is offered the record twice. The shared lock is held while handlers
    // write, so an emit must not add or remove handlers, which would wait for this very lock.
    void dispatch(const Logger& origin, const LogRecord& record)
    {
        std::shared_lock lock(mutex_);
        for (const Logger* l = &origin; l; l = l->parent_) {
            for (const auto& h : l->handlers_)
                h->handle(record);
            if (!l->propagate_)
                break;
        }
    }

    void configure(const Json& config);

    std::shared_ptr<LogHandler> named(std::string_view name)
    {
        std::shared_lock lock(mutex_);
        auto it = named_.find(std::string(name));
        return it == named_.end() ? nullptr : it->second;
    }

    void addHandler(std::string_view loggerName, std::shared_ptr<LogHandler> h)
    {
        // get locks mutex_ itself, so it has to finish before the exclusive lock is taken here.
        Logger& l = get(loggerName);
        std::unique_lock lock(mutex_);
        l.handlers_.push_back(std::move(h));
    }

    void removeHandler(std::string_view loggerName, const std::shared_ptr<LogHandler>& h)
    {
        Logger& l = get(loggerName);
        std::unique_lock lock(mutex_);
        std::erase(l.handlers_, h);
    }

    // A second registration under the same name replaces the first. makeHandler tests the built-in
    // names first, so those cannot be overridden.
    void registerClass(std::string name, LogHandlerFactory f)
    {
        std::unique_lock lock(mutex_);
        classes_[std::move(name)] = std::move(f);
    }

private:
    LogRegistry() : root_(std::make_unique<Logger>("root"))
    {
        // Before any configuration: warnings and worse go to standard error.
        root_->level_ = static_cast<int>(LogLevel::Warning);
        auto console = std::make_shared<StreamLogHandler>(stderr);
        console->setFormatter(std::make_shared<LogFormatter>("%(levelname)s:%(name)s:%(message)s"));
        root_->handlers_.push_back(console);
    }

    std::shared_ptr<LogHandler>
    makeHandler(const std::string& name, const Json& entry,
                const std::map<std::string, std::shared_ptr<const LogFormatter>>& formatters);

    std::shared_mutex mutex_;
    std::unique_ptr<Logger> root_;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers_;
    std::map<std::string, std::shared_ptr<LogHandler>, std::less<>> named_;
    std::map<std::string, LogHandlerFactory, std::less<>> classes_;
};

// Picks the type by class name, then applies level and formatter to whatever was built, including
// handlers from registered factories. File handlers open their file here, before configure puts
// the new set-up in force.
std::shared_ptr<LogHandler> LogRegistry::makeHandler(
    const std::string& name, const Json& entry,
    const std::map<std::string, std::shared_ptr<const LogFormatter>>& formatters)
{
    std::string cls = entry.get("class", "logging.StreamHandler");
    std::shared_ptr<LogHandler> h;
    if (cls == "logging.StreamHandler") {
        std::string stream = entry.get("stream", "ext://sys.stderr");
        h = std::make_shared<StreamLogHandler>(stream == "ext://sys.stdout" ? stdout : stderr);
    } else if (cls == "logging.FileHandler") {
        h = std::make_shared<FileLogHandler>(entry.at("filename").text(),
                                             entry.get("mode", "a") != "w");
    } else if (cls == "logging.handlers.RotatingFileHandler") {
        h = std::make_shared<FileLogHandler>(
            entry.at("filename").text(), entry.get("mode", "a") != "w",
            static_cast<std::size_t>(entry.get("maxBytes", std::int64_t{0})),
            static_cast<std::size_t>(entry.get("backupCount", std::int64_t{0})));
    } else if (cls == "logging.NullHandler") {
        h = std::make_shared<NullLogHandler>();
    } else {
        auto it = classes_.find(cls);
        if (it == classes_.end())
            throw ValueError(format("logging handler \"{}\": unknown class \"{}\"", name, cls));
        h = it->second(entry);
    }
    // A missing or null level leaves the handler's own unchanged.
    if (const Json* level = entry.find("level"); level && !level->isNull())
        h->setLevel(level->isInt() ? static_cast<LogLevel>(level->asInt())
                                   : parseLevel(level->text()));
    if (const Json* f = entry.find("formatter"); f && f->isText()) {
        auto it = formatters.find(f->text());
        if (it == formatters.end())
            throw ValueError(
                format("logging handler \"{}\": unknown formatter \"{}\"", name, f->text()));
        h->setFormatter(it->second);
    }
    return h;
}

// Works in two phases: the first resolves names and collects plans and may throw, the second swaps
// them in under one exclusive lock. Existing loggers that the configuration does not mention keep
// their level, handlers and propagation.
void LogRegistry::configure(const Json& config)
{
    // Build everything first, so that a faulty configuration leaves the old set-up in force.
    std::map<std::string, std::shared_ptr<const LogFormatter>> formatters;
    if (const Json* fs = config.find("formatters"); fs && fs->isObject())
        for (const auto& [name, f] : fs->members())
            formatters[name] = std::make_shared<LogFormatter>(f.get("format", "%(message)s"),
                                                              f.get("datefmt", ""));

    std::map<std::string, std::shared_ptr<LogHandler>, std::less<>> handlers;
    if (const Json* hs = config.find("handlers"); hs && hs->isObject())
        for (const auto& [name, h] : hs->members())
            handlers[name] = makeHandler(name, h, formatters);

    // Loggers that list the same name share one handler object, and so its lock and its output. An
    // absent list gives an empty one, which later removes the logger's old handlers.
    auto handlerList = [&](const Json& entry, std::string_view owner) {
        std::vector<std::shared_ptr<LogHandler>> list;
        if (const Json* names = entry.find("handlers"); names && names->isArray())
            for (const Json& n : names->items()) {
                auto it = handlers.find(n.text());
                if (it == handlers.end())
                    throw ValueError(
                        format("logger \"{}\": unknown handler \"{}\"", owner, n.text()));
                list.push_back(it->second);
            }
        return list;
    };
    // No value means that the logger keeps its present level, unlike NotSet, which is stored.
    auto levelOf = [](const Json& entry) -> std::optional<LogLevel> {
        const Json* level = entry.find("level");
        if (!level || level->isNull())
            return std::nullopt;
        return level->isInt() ? static_cast<LogLevel>(level->asInt()) : parseLevel(level->text());
    };

    struct Plan {
        Logger* logger;
        std::optional<LogLevel> level;
        std::vector<std::shared_ptr<LogHandler>> handlers;
        bool propagate;
    };
    std::vector<Plan> plans;
    if (const Json* root = config.find("root"); root && root->isObject())
        plans.push_back({root_.get(), levelOf(*root), handlerList(*root, "root"), true});
    // get takes the lock itself, so the plans must be complete before the lock below. The raw
    // pointers in them stay valid because loggers are never removed.
    if (const Json* ls = config.find("loggers"); ls && ls->isObject())
        for (const auto& [name, l] : ls->members())
            plans.push_back(
                {&get(name), levelOf(l), handlerList(l, name), l.get("propagate", true)});

    // Dispatches hold this lock shared, so each one sees either the old handler lists or the new
    // ones, never a mixture.
    std::unique_lock lock(mutex_);
    named_ = std::move(handlers);
    for (Plan& p : plans) {
        if (p.level)
            p.logger->level_ = static_cast<int>(*p.level);
        p.logger->handlers_ = std::move(p.handlers);
        p.logger->propagate_ = p.propagate;
    }
}

// ---- Logger -----------------------------------------------------------------------------------

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::setLevel(LogLevel level)
{
    level_ = static_cast<int>(level);
}

// Zero means no level of its own, so the search goes up: with 0 on both "a.b" and "a", the root
// decides. propagate_ plays no part here.
LogLevel Logger::effectiveLevel() const
{
    for (const Logger* l = this; l; l = l->parent_)
        if (int v = l->level_.load(); v != 0)
            return static_cast<LogLevel>(v);
    return LogLevel::NotSet;
}

bool Logger::enabled(LogLevel level) const
{
    return static_cast<int>(level) >= static_cast<int>(effectiveLevel());
}

// Does not test enabled, so a caller that wants the logger's level respected must ask first. Time
// and thread name are taken here, on the calling thread.
void Logger::emit(LogLevel level, std::string message, std::string exception, LogFields fields)
{
    LogRecord record;
    record.logger = name_;
    record.level = level;
    record.message = std::move(message);
    record.exception = std::move(exception);
    record.fields = std::move(fields);
    record.created = std::chrono::system_clock::now();
    record.threadName = threadName();
    LogRegistry::instance().dispatch(*this, record);
}

// Passes on a finished record unchanged: its logger name, time and thread stay, and this logger
// only decides where the walk starts.
void Logger::handle(const LogRecord& record)
{
    LogRegistry::instance().dispatch(*this, record);
}

// Meant for use inside a catch block; with no exception being handled it returns empty text.
// Rethrowing is how the exception's type is recovered, giving text such as "std::out_of_range: bad
// index".
std::string Logger::currentException()
{
    std::exception_ptr p = std::current_exception();
    if (!p)
        return {};
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        std::string type = status == 0 && demangled ? demangled : typeid(e).name();
        // __cxa_demangle allocates its result with malloc, so it must go back through free, which
        // accepts the null of a failed call.
        std::free(demangled);
        return type + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

Logger& logger(std::string_view name)
{
    return LogRegistry::instance().get(name);
}

void registerLogHandlerClass(std::string className, LogHandlerFactory factory)
{
    LogRegistry::instance().registerClass(std::move(className), std::move(factory));
}

void configureLogging(const Json& config)
{
    LogRegistry::instance().configure(config);
}

std::shared_ptr<LogHandler> configuredHandler(std::string_view name)
{
    return LogRegistry::instance().named(name);
}

ScopedLogHandler::ScopedLogHandler(std::shared_ptr<LogHandler> handler, std::string_view loggerName)
    : handler_(std::move(handler)), loggerName_(loggerName)
{
    LogRegistry::instance().addHandler(loggerName_, handler_);
}

// Removes every entry for this handler on the named logger. If configure replaced the list
// meanwhile and the handler is no longer in it, the call has no effect.
ScopedLogHandler::~ScopedLogHandler()
{
    LogRegistry::instance().removeHandler(loggerName_, handler_);
}

} // namespace dravo::base
