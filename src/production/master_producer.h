#pragma once

#include "base/json.h"
#include "production/label_producer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace dravo::base {
class Config;
}

namespace dravo::production {

class MasterLabels;
class OpenFile;

/// One run of the pre-production: draws up to `producer.preProduce` consecutive label numbers
/// of a master, one page each, from a working copy of its value set, and keeps them in a new
/// file of the pre-production. Made for one run.
class MasterProducer : public LabelProducer {
public:
    /// `services` and `config` must outlive the producer.
    MasterProducer(const ProducerServices& services, const base::Config& config);

    /// Draws from label number `_labelNo` of `parms` on, until the run is full or `_content` is
    /// the number 0, and writes "$pdfStart" and "$pdfEnd" (0 when no label was drawn) into
    /// `parms`, nothing else. The path of the new file, or nothing when no label was drawn.
    /// The errors of the design, the drawing and the file reach the caller.
    std::optional<std::string> produce(base::Json& parms);

private:
    const base::Config& config_;
};

/// The page of one label number, from a file of the pre-production.
struct PreProducedPage {
    /// The file's full path; nothing when a new run drew no label.
    std::optional<std::string> path;
    /// The page of the label, counted from 1.
    int page = 1;
    /// The file, opened before anyone else could delete it: read it from here, not by path.
    std::shared_ptr<const OpenFile> file;
};

/// The pre-produced label ranges of masters. A master's value set records its range in "$pdf"
/// (the file), "$pdfStart" and "$pdfEnd" (the first and last label number in it); a request
/// for a number inside the range costs only the range test, one outside it discards the file
/// and starts a new run at that number.
///
/// Requests for one master are served one at a time; those of different masters run side by
/// side. The master's value set is not locked while a run draws: the result of a run is cached
/// only while the master still has the version the run started from, so a store made during a
/// run wins, and the file of such a run is deleted once the run has opened it for its own
/// request.
class MasterPreProduction {
public:
    /// All must outlive this object.
    MasterPreProduction(const base::Config& config, ProducerServices services,
                        MasterLabels& masters);
    ~MasterPreProduction();

    /// The file and page of label number `_labelNo` of the value set `curVal`, which carries
    /// "id" and "master" too and is changed in place: "$pdf" is dropped or replaced, and a new
    /// run sets "$pdfStart" and "$pdfEnd". A failed range test is logged as "masterGetPdfPath"
    /// and leads to a new run; the errors of a run reach the caller.
    PreProducedPage masterGetPdfPath(base::Json& curVal);

private:
    /// The page of a range that holds the wanted number, or nothing; drops a stale file.
    std::optional<PreProducedPage> hit(base::Json& curVal, const std::string& prefix);
    std::mutex& productionLock(const std::string& master);

    const base::Config& config_;
    ProducerServices services_;
    MasterLabels& masters_;
    std::mutex tableMutex_;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks_;
};

/// A value of the range test as a whole number: an integer, a real truncated, or a text that
/// holds a decimal integer ("12.7" does not). ValueError for anything else.
std::int64_t rangeNumber(const base::Json& value);

} // namespace dravo::production
