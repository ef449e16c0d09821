#pragma once

#include "base/json.h"
#include "data/stored_text.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dravo::data {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

/// A record's values by data path. Copying it copies pointers, not texts.
using RecordValues = std::unordered_map<std::string, StoredText, TextHash, std::equal_to<>>;

/// The base of every job data reader. A reader turns one data file into a run of records: it
/// keeps each value it meets under its data path, and calls the record hook once a record is
/// complete. The hook reads the values back with `jobGet` or `labelGet`, and may keep and
/// count values of its own ("$pageNo", "$recordNo", "$labelNo") with `store` and `inc`; what
/// it keeps is reset between records exactly like what the reader stored.
///
/// Use: make the reader, `setLabelPath`, `setCreateLabel`, `loadParms` when the job has
/// parameters, then `parse` once on the whole data file. Everything runs on the caller's
/// thread; errors of the reader, of `store`, `inc` and the hook end `parse` and reach the
/// caller, and the records handed on before stay handed on. A reader serves one file.
class JobParser {
public:
    using RecordHook = std::function<void(JobParser&)>;

    JobParser() = default;
    JobParser(const JobParser&) = delete;
    JobParser& operator=(const JobParser&) = delete;
    virtual ~JobParser() = default;

    /// Reads `data`, the whole data file, and hands on every record it holds.
    virtual void parse(std::string_view data) = 0;

    /// The data path whose nodes (elements, sheet rows) are the records.
    void setLabelPath(std::string path) { labelPath_ = std::move(path); }
    /// ValueError when it was never set: no reader guesses one.
    const std::string& labelPath() const;
    bool hasLabelPath() const { return labelPath_.has_value(); }

    /// The record handler, called with this reader once per record.
    void setCreateLabel(RecordHook hook) { createLabel_ = std::move(hook); }

    /// The job parameters; they stand behind the record's values in every look-up and are
    /// never changed. A second call replaces the first mapping whole.
    void loadParms(base::JsonObject parms) { jobParm_ = std::move(parms); }

    /// Keeps the text form of `value` under `name`, replacing what was there.
    void store(std::string_view name, const base::Json& value);
    void store(std::string_view name, StoredText text);

    /// The record's value under `name` (text, also when empty); else the job parameter of that
    /// name in its own type; else null.
    base::Json jobGet(std::string_view name) const;
    /// `jobGet` of the label path followed directly by `name`.
    base::Json labelGet(std::string_view name) const;
    /// The record's own text under `name`, or null: no job parameter, no copy.
    const std::string* recordText(std::string_view name) const;

    /// Counts the value under `name` up by one and keeps the count as text in the record.
    /// Nothing, "", 0, false and empty containers count as 0; texts must spell a whole number
    /// (blanks and a sign allowed), else ValueError and nothing is stored.
    void inc(std::string_view name);

    /// The values of the record being built.
    const RecordValues& curParm() const { return curParm_; }
    const base::JsonObject& jobParm() const { return jobParm_; }

    /// The most text that the paths of one record may hold together. Every distinct path of a
    /// record is kept whole, so a deeply nested file with many distinct names would otherwise
    /// take memory by the square of its depth.
    static constexpr std::size_t kMaxPathBytes = std::size_t{64} << 20;

protected:
    /// The record being built, with what its paths hold, to be restored later.
    struct Snapshot {
        RecordValues values;
        std::size_t pathBytes = 0;
    };

    /// Hands the current record to the hook.
    void createLabel();
    bool atLabelPath(std::string_view path) const { return path == labelPath(); }
    /// Starts an empty record.
    void clearValues();
    Snapshot snapshot() const { return {curParm_, pathBytes_}; }
    void restore(Snapshot&& taken);

private:
    RecordValues curParm_;
    std::size_t pathBytes_ = 0;
    base::JsonObject jobParm_;
    std::optional<std::string> labelPath_;
    RecordHook createLabel_;
};

} // namespace dravo::data
