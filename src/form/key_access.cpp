#include "form/key_access.h"

#include "base/error.h"
#include "base/text.h"
#include "data/job_readers.h"
#include "data/text_form.h"

#include <cmath>

namespace dravo::form {

using base::Json;

namespace {

/// The module whose classes the reader names use.
constexpr std::string_view readerModule = "jparser";

/// Makes the reader that a dotted name ("jparser.ReadCsvJob") names.
std::unique_ptr<data::JobParser> makeReader(std::string_view fullName)
{
    const std::size_t dot = fullName.rfind('.');
    if (dot == std::string_view::npos)
        throw base::ValueError("the reader name \"" + std::string(fullName) + "\" names no module");
    if (fullName.substr(0, dot) != readerModule)
        throw base::KeyError("no module named '" + std::string(fullName.substr(0, dot)) + "'");
    return data::makeJobParser(fullName);
}

/// A key as one text, equal for keys that the data scripts' language takes as equal: numbers
/// by value (1, 1.0 and true alike), never a text for a number.
std::string canonical(const Json& key)
{
    switch (key.kind()) {
    case Json::Kind::Null:
        return "n";
    case Json::Kind::Text:
        return "t" + key.text();
    case Json::Kind::Boolean:
        return key.asBool() ? "#1" : "#0";
    case Json::Kind::Integer:
        return "#" + key.integerText();
    case Json::Kind::Real: {
        const double v = key.asReal();
        if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 9.2e18)
            return "#" + std::to_string(static_cast<std::int64_t>(v));
        return "#" + base::realText(v);
    }
    default:
        return "c" + data::printedForm(key);
    }
}

/// What a record's place in the table and its key's in the index hold besides their texts.
constexpr std::size_t kRecordHeldBytes = sizeof(KeyAccess::Entry) + 128;
/// What one value of a record holds besides its path and text: its node in the record's map
/// and the shared block of its text, each with the allocator's own bytes (some 180 bytes a
/// value measured on a table of a million).
constexpr std::size_t kValueHeldBytes = 176;

} // namespace

KeyAccess::KeyAccess(DesignBlobs& designs, std::string_view id, std::string_view dataParser,
                     std::string labelPath, std::string keyPath)
    : keyPath_(std::move(keyPath))
{
    const std::optional<std::string> content = designs.getDesignBlob(id);
    std::unique_ptr<data::JobParser> reader = makeReader(dataParser);
    reader->setLabelPath(std::move(labelPath));
    reader->setCreateLabel([this](data::JobParser& r) { parse(r); });
    if (!content)
        return;
    contentRead_ = true;
    heldBytes_ = content->size();
    reader->parse(*content);
    // Counted once read: of two records with one key the later replaced the earlier.
    for (const auto& [canonicalKey, position] : index_) {
        heldBytes_ += kRecordHeldBytes + 2 * canonicalKey.size();
        for (const auto& [path, text] : records_[position].values)
            heldBytes_ += kValueHeldBytes + path.size() + text.givenSize();
    }
}

void KeyAccess::parse(data::JobParser& reader)
{
    Json key = reader.jobGet(keyPath_);
    auto [it, added] = index_.try_emplace(canonical(key), records_.size());
    if (added)
        records_.push_back({std::move(key), reader.curParm()});
    else
        records_[it->second].values = reader.curParm();
}

const KeyAccess::Entry* KeyAccess::find(const Json& key) const
{
    auto it = index_.find(canonical(key));
    return it == index_.end() ? nullptr : &records_[it->second];
}

Json KeyAccess::getData(const Json& key, std::string_view xpath) const
{
    const Entry* entry = find(key);
    if (!entry)
        return Json("");
    auto value = entry->values.find(xpath);
    if (value == entry->values.end())
        return Json("");
    return Json(value->second.str());
}

std::shared_ptr<const KeyAccess> KeyAccessors::get(const std::string& id,
                                                   const std::string& dataParser,
                                                   const std::string& labelPath,
                                                   const std::string& keyPath)
{
    return cache_.get(
        {id, dataParser, labelPath, keyPath},
        [&] {
            return std::shared_ptr<const KeyAccess>(
                std::make_shared<KeyAccess>(designs_, id, dataParser, labelPath, keyPath));
        },
        [](const std::shared_ptr<const KeyAccess>& table) { return table->contentRead(); },
        [](const std::shared_ptr<const KeyAccess>& table) { return table->heldBytes(); });
}

} // namespace dravo::form
