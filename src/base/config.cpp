#include "base/config.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "base/version.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::base {

namespace {

Logger& log()
{
    return logger("config");
}

} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SystemError(format("cannot open \"{}\": {}", path, std::strerror(errno)));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        throw SystemError(format("cannot read \"{}\"", path));
    return std::move(s).str();
}

void writeFileAtomic(const std::string& path, std::string_view data, unsigned mode)
{
    std::filesystem::path target(path);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path());
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd)
        throw SystemError(format("cannot write \"{}\": {}", path, std::strerror(errno)));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            fd.reset();
            ::unlink(tmp.c_str());
            throw SystemError(format("cannot write \"{}\": {}", path, std::strerror(err)));
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd.get(), mode);
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        fd.reset();
        ::unlink(tmp.c_str());
        throw SystemError(format("cannot write \"{}\"", path));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw SystemError(format("cannot replace \"{}\": {}", path, std::strerror(err)));
    }
}

void mergeConfig(Json& target, const Json& lower)
{
    if (!lower.isObject()) {
        // An empty list or empty text below adds nothing; anything else cannot sit under an
        // object.
        if ((lower.isArray() || lower.isText()) && lower.size() == 0 &&
            (!lower.isText() || lower.text().empty()))
            return;
        throw TypeError(format("cannot merge a {} under a section", kindName(lower.kind())));
    }
    JsonObject& t = target.members();
    for (const auto& [key, value] : lower.members()) {
        Json* mine = t.find(key);
        if (!mine) {
            t.set(key, value);
        } else if (mine->isObject() && !t.contains("*" + key)) {
            try {
                mergeConfig(*mine, value);
            } catch (const TypeError& e) {
                throw TypeError(format("{}: {}", key, e.what()));
            }
        }
    }
}

namespace {

Json readConfigFile(const std::string& name, bool logFailure)
{
    std::string bytes = readFile(name);
    Json doc;
    try {
        doc = parseJson(bytes, JsonReadOptions{.dialect = true});
    } catch (const ParseError& e) {
        if (logFailure)
            log().exception("{}", name);
        throw ParseError(format("{}: {}", name, e.what()));
    }
    return doc;
}

} // namespace

Config Config::load(const std::string& name, const Options& options)
{
    log().info("Used configuration: {}", name);
    log().info("Version: {}", kBuildVersion);

    std::string runId = options.runId.empty() ? uuid4() : options.runId;
    Json result = Json::object();
    result["extends"] = name;
    result["runId"] = runId;
    result["templates"]["globals"]["buildVersion"] = kBuildVersion;

    std::set<std::string> seen;
    std::string next = name;
    while (!next.empty()) {
        std::error_code ec;
        std::string canonical = std::filesystem::weakly_canonical(next, ec).string();
        if (!seen.insert(ec ? next : canonical).second)
            throw ValueError(format("{}: the chain of \"extends\" comes back to this file", next));
        Json file = readConfigFile(next, true);
        if (!file.isObject())
            throw TypeError(format("{}: the top level must be an object", next));
        mergeConfig(result, file);
        const Json* ext = file.find("extends");
        if (!ext || ext->isNull()) {
            next.clear();
        } else if (!ext->isText()) {
            throw ValueError(format("{}: \"extends\" must name a file", next));
        } else {
            next = ext->text();
        }
    }

    Json defaults = readConfigFile(options.defaultsFile, false);
    try {
        mergeConfig(result, defaults);
    } catch (const TypeError& e) {
        throw TypeError(format("{}: {}", options.defaultsFile, e.what()));
    }

    Config config(std::move(result));
    config.runId_ = runId;
    config.configName_ = name;
    return config;
}

Config::Config(Json tree) : tree_(std::move(tree)), buildVersion_(kBuildVersion)
{
    if (!tree_.isObject())
        throw TypeError("a configuration must be an object");
    if (const Json* id = tree_.find("runId"); id && id->isText())
        runId_ = id->text();
    if (const Json* ext = tree_.find("extends"); ext && ext->isText())
        configName_ = ext->text();
}

const Json* Config::find(std::string_view path) const
{
    const Json* node = &tree_;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = path.find('.', start);
        std::string_view part =
            path.substr(start, dot == std::string_view::npos ? dot : dot - start);
        node = node->find(part);
        if (!node)
            return nullptr;
        if (dot == std::string_view::npos)
            return node;
        start = dot + 1;
    }
}

const Json& Config::at(std::string_view path) const
{
    if (const Json* v = find(path))
        return *v;
    throw AttributeError(format("configuration key \"{}\" is missing", path));
}

const std::string& Config::text(std::string_view path) const
{
    const Json& v = at(path);
    if (!v.isText())
        throw TypeError(format("configuration key \"{}\" must be text", path));
    return v.text();
}

std::int64_t Config::integer(std::string_view path) const
{
    const Json& v = at(path);
    if (!v.isNumber())
        throw TypeError(format("configuration key \"{}\" must be a number", path));
    return v.asInt();
}

double Config::real(std::string_view path) const
{
    const Json& v = at(path);
    if (!v.isNumber())
        throw TypeError(format("configuration key \"{}\" must be a number", path));
    return v.asReal();
}

bool Config::flag(std::string_view path) const
{
    return at(path).truthy();
}

std::string Config::text(std::string_view path, std::string_view fallback) const
{
    const Json* v = find(path);
    if (!v || v->isNull())
        return std::string(fallback);
    if (!v->isText())
        throw TypeError(format("configuration key \"{}\" must be text", path));
    return v->text();
}

std::int64_t Config::integer(std::string_view path, std::int64_t fallback) const
{
    const Json* v = find(path);
    if (!v || v->isNull())
        return fallback;
    if (!v->isNumber())
        throw TypeError(format("configuration key \"{}\" must be a number", path));
    return v->asInt();
}

bool Config::flag(std::string_view path, bool fallback) const
{
    const Json* v = find(path);
    return !v || v->isNull() ? fallback : v->truthy();
}

void Config::set(std::string_view path, Json value)
{
    Json* node = &tree_;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = path.find('.', start);
        std::string_view part =
            path.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) {
            (*node)[part] = std::move(value);
            return;
        }
        node = &(*node)[part];
        start = dot + 1;
    }
}

} // namespace dravo::base
