#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::font {

/// Where the file of a catalogued font lies: a path, and the member inside the zip archive at
/// that path, or nothing for a plain font file.
struct FontLocation {
    std::string path;
    std::optional<std::string> member;
    bool operator==(const FontLocation&) const = default;
};

/// A family's fonts by style slot: 0 regular, 1 bold, 2 italic, 3 bold italic. The built-in
/// families of a single font have one slot.
using FamilySlots = std::vector<std::optional<std::string>>;

/// The fonts the label system knows: names, files and families, built once per process from
/// the built-in entries and the fonts that `fonts.glob` names. After the build the tables are
/// only read, from any thread; only the list of loaded fonts (`markLoaded`) grows, under its
/// own lock.
class FontCatalogue {
public:
    /// Builds the catalogue: the built-in tables, then every font of every path that the
    /// patterns of `fonts.glob` match (each pattern's matches sorted), zip archives member by
    /// member. A path that cannot be read, a damaged archive and a member that is no font are
    /// skipped, the first two with a logged warning. Throws AttributeError when the
    /// configuration lacks `fonts.glob`.
    explicit FontCatalogue(const base::Config& config);
    /// The same from a list of patterns.
    explicit FontCatalogue(const std::vector<std::string>& patterns);

    /// Enters the font in `data`, read from `fileName` (and `innerName` inside that archive).
    /// Fails silently for data that is no font and for a name already known.
    void analyze(const std::string& fileName, const std::optional<std::string>& innerName,
                 const std::string& data);

    /// The fonts offered for selection, sorted by code point.
    std::vector<std::string> fontList;
    /// Font name to file.
    std::map<std::string, FontLocation> fontPath;
    /// Family name to its slots, in the order the families were entered.
    std::vector<std::pair<std::string, FamilySlots>> familyMap;
    std::map<std::pair<bool, bool>, int> indexMap;
    std::map<int, std::pair<std::string, std::string>> reverseIndexMap;
    std::map<std::string, std::string> fontToFamily;
    /// Other forms of font names ("arialbd", "DejaVuSans-Bold") to the catalogue's name.
    std::map<std::string, std::string> fontMap;

    /// The slots of `family`, or null.
    const FamilySlots* family(const std::string& name) const;

    /// Whether `name` needs no registration any more: a standard font or one loaded before.
    bool isLoaded(const std::string& name) const;
    /// Records a font that has been registered.
    void markLoaded(const std::string& name);

private:
    void setUp();
    void scan(const std::vector<std::string>& patterns);
    void finish();
    FamilySlots& familySlots(const std::string& name);

    mutable std::mutex loadedMutex_;
    std::vector<std::string> loaded_;
};

/// The catalogue of this process, built at the first call from `config`; a build that fails
/// is tried again at the next call. Threads that call it meanwhile wait.
const FontCatalogue& fontCatalogue(const base::Config& config);
FontCatalogue& mutableFontCatalogue(const base::Config& config);

} // namespace dravo::font
