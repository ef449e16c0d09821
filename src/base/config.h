#pragma once

#include "base/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::base {

/// The configuration of one process: the file named on the command line, merged over every
/// file it `extends` and over "conf/default.json", under three built-in values that no file
/// can change (`extends`, `runId`, `templates.globals.buildVersion`).
///
/// Keys are read by dotted path ("web.sslServer"). A key read without a fallback must exist in
/// some file, in practice "conf/default.json"; an absent one is an AttributeError naming the
/// path. The tree is read-only once loaded and may be read from any thread.
class Config {
public:
    struct Options {
        /// The file merged under everything. Its own `extends` is never followed.
        std::string defaultsFile = "conf/default.json";
        /// Set instead of a fresh random one (tests that need a known value).
        std::string runId;
    };

    /// Reads `name` and its chain. Throws SystemError when a file cannot be read, ParseError
    /// (naming the file) for bad JSON, TypeError for a file whose top level is no object, and
    /// ValueError for an `extends` cycle or an `extends` that is not text.
    static Config load(const std::string& name, const Options& options);
    static Config load(const std::string& name) { return load(name, Options{}); }

    /// A configuration from a tree as it stands (tests, tools).
    explicit Config(Json tree);

    const Json& tree() const { return tree_; }
    /// The value at a dotted path; AttributeError naming the path when any part is absent.
    const Json& at(std::string_view path) const;
    /// The value at a dotted path, or null when any part is absent.
    const Json* find(std::string_view path) const;
    bool has(std::string_view path) const { return find(path) != nullptr; }

    /// Typed reads without fallback: AttributeError when absent, TypeError for another kind.
    const std::string& text(std::string_view path) const;
    std::int64_t integer(std::string_view path) const;
    double real(std::string_view path) const;
    /// The truth test of the value: null, false, 0, "", [] and {} are false.
    bool flag(std::string_view path) const;

    /// Typed reads with a fallback for an absent or null value.
    std::string text(std::string_view path, std::string_view fallback) const;
    std::int64_t integer(std::string_view path, std::int64_t fallback) const;
    bool flag(std::string_view path, bool fallback) const;

    const std::string& runId() const { return runId_; }
    const std::string& buildVersion() const { return buildVersion_; }
    /// The name this configuration was loaded from (what label workers are handed).
    const std::string& configName() const { return configName_; }

    /// Sets a value at a dotted path, making sections on the way. For start-up and tests only:
    /// once serving begins the tree is shared between threads and must not change.
    void set(std::string_view path, Json value);

private:
    Json tree_;
    std::string runId_;
    std::string buildVersion_;
    std::string configName_;
};

/// Fills `target` from `lower`: keys absent from `target` are appended in `lower`'s order; a
/// key whose value in `target` is an object is merged recursively unless `target` holds the
/// marker "*" + key; every other value of `target` wins whole. Throws TypeError when an object
/// stands over a number, boolean, null, non-empty text or non-empty list.
void mergeConfig(Json& target, const Json& lower);

/// Reads a whole file in binary. Throws SystemError naming the file.
std::string readFile(const std::string& path);
/// Writes a whole file, replacing it through a temporary so that readers never see half of it.
void writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

} // namespace dravo::base
