#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dravo::base {
class Json;
}

namespace dravo::data {

/// The text kept under one data path. It is immutable and cheap to copy: copies share one
/// string, so that a snapshot of a record's values costs one pointer a path. The printed form
/// of a JSON container is made on first use and then shared by every copy, so a document whose
/// every record holds the printed form of the whole document is printed once at most.
class StoredText {
public:
    /// The empty text.
    StoredText();
    StoredText(std::string text);
    StoredText(std::string_view text) : StoredText(std::string(text)) {}
    StoredText(const char* text) : StoredText(std::string(text)) {}

    /// The printed form of `node`, made when first asked for. `owner` keeps the document alive.
    static StoredText printed(std::shared_ptr<const base::Json> owner, const base::Json* node);

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    /// The bytes of the text where it was given as text; 0 for a printed form, whose document
    /// is held by the reader that made it. Never prints, so any thread may ask.
    std::size_t givenSize() const;

    bool operator==(const StoredText& other) const { return str() == other.str(); }
    bool operator==(std::string_view other) const { return str() == other; }

private:
    struct Shared;
    explicit StoredText(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<const Shared> shared_;
};

} // namespace dravo::data
