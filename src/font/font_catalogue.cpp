/*
 * Builds the tables that lead from font names to files, families and style slots. Both
 * constructors run the same three steps: setUp enters the built-in fonts, scan expands the
 * patterns and hands the bytes of what it finds to analyze, and finish derives what depends on the
 * complete result. A name belongs to whichever font entered it first, so built-in entries come
 * before scanned ones and the order of the patterns decides between files. One catalogue is kept
 * for the process behind buildMutex, while the list of loaded fonts has a mutex of its own.
 */
#include "font/font_catalogue.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/zip_reader.h"
#include "font/embedded_font.h"

#include <algorithm>
#include <filesystem>
#include <glob.h>
#include <memory>
#include <set>

namespace dravo::font {

namespace {

// Pairs of another form of a name and the catalogue's name. analyze follows a pair once and does
// not look up the result again: a font that calls itself "FreeSansBold" is entered as "Free Sans
// Bold".
const char* kFontMap[][2] = {
    {"DejaVu-Oblique", "DejaVu Sans Oblique"},
    {"DejaVuSans", "DejaVu Sans"},
    {"DejaVuSans-Bold", "DejaVu Sans Bold"},
    {"DejaVuSans-BoldOblique", "DejaVu Sans Bold Oblique"},
    {"DejaVuSans-ExtraLight", "DejaVu Sans ExtraLight"},
    {"DejaVuSansCondensed", "DejaVu Sans Condensed"},
    {"DejaVuSansCondensed-Bold", "DejaVu Sans Condensed Bold"},
    {"DejaVuSansCondensed-BoldOblique", "DejaVu Sans Condensed Bold Oblique"},
    {"DejaVuSansCondensed-Olique", "DejaVu Sans Condensed Oblique"},
    {"DejaVuSansMono", "DejaVu Sans Mono"},
    {"DejaVuSansMono-Bold", "DejaVu Sans Mono Bold"},
    {"DejaVuSansMono-BoldOblique", "DejaVu Sans Mono Bold Oblique"},
    {"DejaVuSansMono-Oblique", "DejaVu Sans Mono Oblique"},
    {"DejaVuSerif", "DejaVu Serif"},
    {"DejaVuSerif-Bold", "DejaVu Serif Bold"},
    {"DejaVuSerif-BoldItalic", "DejaVu Serif Bold Italic"},
    {"DejaVuSerif-Italic", "DejaVu Serif Italic"},
    {"DejaVuSerifCondensed", "DejaVu Serif Condensed"},
    {"DejaVuSerifCondensed-Bold", "DejaVu Serif Condensed Bold"},
    {"DejaVuSerifCondensed-BoldItalic", "DejaVu Serif Condensed Bold Italic"},
    {"DejaVuSerifCondensed-Italic", "DejaVu Serif Condensed Italic"},
    {"FireflySung", "AR PL New Sung"},
    {"FreeMono", "Free Monospaced"},
    {"FreeMonoBold", "Free Monospaced Bold"},
    {"FreeMonoBoldOlique", "Free Monospaced Bold Oblique"},
    {"FreeMonoOblique", "Free Monospaced Oblique"},
    {"FreeSans", "Free Sans"},
    {"FreeSansBold", "Free Sans Bold"},
    {"FreeSansBoldOlique", "Free Sans Bold Oblique"},
    {"FreeSansOblique", "Free Sans Oblique"},
    {"FreeSerif", "Free Serif"},
    {"FreeSerifBold", "Free Serif Bold"},
    {"FreeSerifBoldItalic", "Free Serif Bold Italic"},
    {"FreeSerifItalic", "Free Serif Italic"},
    {"Monotype:Arial Bold (Microsoft)", "Arial Bold"},
    {"Monotype:Arial Regular (Microsoft)", "Arial"},
    {"Monotype:Times New Roman Regular (Microsoft)", "Times-Roman"},
    {"Unifont", "GNU Unifont"},
    {"Vera", "Bitstream Vera Sans"},
    {"VeraBI", "Bitstream Vera Sans Bold Oblique"},
    {"VeraBd", "Bitstream Vera Sans Bold"},
    {"VeraIt", "Bitstream VeraSans Oblique"},
    {"arial", "Arial"},
    {"arialbd", "Arial Bold"},
    {"arialbi", "Arial Bold Italic"},
    {"ariali", "Arial Italic"},
    {"calibri", "Calibri"},
    {"simsun", "SimSun"},
    {"times", "Times-Roman"},
    {"timesbd", "Times-Bold"},
};

// Laid over kFontMap by finish when the scan has found no "Arial": "arialbd", which led to "Arial
// Bold", then leads to "Helvetica-Bold". The targets are names that setUp has entered, so they
// exist whatever is installed.
const char* kArialFallback[][2] = {
    {"Arial", "Helvetica"},
    {"arial", "Helvetica"},
    {"Monotype:Arial Regular (Microsoft)", "Helvetica"},
    {"Arial Bold", "Helvetica-Bold"},
    {"arialbd", "Helvetica-Bold"},
    {"Monotype:Arial Bold (Microsoft)", "Helvetica-Bold"},
    {"Arial Italic", "Helvetica-Oblique"},
    {"ariali", "Helvetica-Oblique"},
    {"Arial Bold Italic", "Helvetica-BoldOblique"},
    {"arialbi", "Helvetica-BoldOblique"},
};

// The initial content of loaded_, which makes isLoaded true for these names before any markLoaded.
const char* kStandardFonts[] = {
    "Courier",     "Courier-Bold",   "Courier-BoldOblique",   "Courier-Oblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Symbol",      "Times-Bold",     "Times-BoldItalic",      "Times-Italic",
    "Times-Roman", "ZapfDingbats",
};

base::Logger& log()
{
    return base::logger("fonts");
}

// A name of nothing but blanks comes back empty, and analyze drops it.
std::string trimRight(std::string s)
{
    while (!s.empty() && std::string_view(" \t\n\v\f\r").find(s.back()) != std::string_view::npos)
        s.pop_back();
    return s;
}

std::vector<std::string> expand(const std::string& pattern)
{
    // Zeroed so that globfree below has a valid structure even when glob fails. A pattern without
    // a match is such a failure and gives an empty list, not an error.
    glob_t g{};
    std::vector<std::string> out;
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            out.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    return out; // glob sorts its matches
}

} // namespace

FontCatalogue::FontCatalogue(const base::Config& config)
{
    const base::Json& patterns = config.at("fonts.glob");
    std::vector<std::string> list;
    for (const base::Json& p : patterns.items()) {
        // Checked for the whole list before any file is opened: a wrong entry ends the build,
        // unlike an unreadable font, which scan only skips.
        if (!p.isText())
            throw base::TypeError("fonts.glob holds a pattern that is not text");
        list.push_back(p.text());
    }
    // The order matters: analyze, called by scan, needs fontMap for renaming, fontList for known
    // names and indexMap for the slot, and its indexMap.at would throw on an empty map.
    setUp();
    scan(list);
    finish();
}

FontCatalogue::FontCatalogue(const std::vector<std::string>& patterns)
{
    setUp();
    scan(patterns);
    finish();
}

void FontCatalogue::setUp()
{
    // These names are taken from here on, so a scanned font that calls itself "Courier" is passed
    // over.
    fontList = {"Courier",      "Courier-Bold",    "Courier-BoldOblique",   "Courier-Oblique",
                "Helvetica",    "Helvetica-Bold",  "Helvetica-BoldOblique", "Helvetica-Oblique",
                "Times-Roman",  "Times-Italic",    "ZapfDingbats",          "HeiseiKakuGo-W5",
                "HeiseiMin-W3", "HYGothic-Medium", "HYSMyeongJo-Medium"};
    loaded_.assign(std::begin(kStandardFonts), std::end(kStandardFonts));
    // The one built-in entry with a file, a member of a zip archive under a relative path.
    fontPath["HYGothic-Medium"] = {"fonts/h2gtrm.zip", std::string("h2gtrm.ttf")};
    // The names within a family must stand in the slot order that indexMap gives.
    familyMap = {
        {"Courier", {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}},
        {"HeiseiKakuGo-W5", {"HeiseiKakuGo-W5"}},
        {"HeiseiMin-W3", {"HeiseiMin-W3"}},
        {"Helvetica",
         {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
        {"HYSMyeongJo-Medium", {"HYSMyeongJo-Medium"}},
        {"MHei-Medium", {"MHei-Medium"}},
        {"MSung-Light", {"MSung-Light"}},
        {"STSong-Light", {"STSong-Light"}},
        {"Symbol", {"Symbol"}},
        {"Times", {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}},
        {"ZapfDingbats", {"ZapfDingbats"}},
    };
    // The key is {bold, italic}, so the slot is 1 for bold plus 2 for italic: {true, true} gives
    // 3. reverseIndexMap turns a slot back into weight and style and must stay in step.
    indexMap = {{{false, false}, 0}, {{true, false}, 1}, {{false, true}, 2}, {{true, true}, 3}};
    reverseIndexMap = {{0, {"normal", "normal"}},
                       {1, {"bold", "normal"}},
                       {2, {"normal", "italic"}},
                       {3, {"bold", "italic"}}};
    for (const auto& [key, value] : kFontMap)
        fontMap[key] = value;
}

void FontCatalogue::scan(const std::vector<std::string>& patterns)
{
    for (const std::string& pattern : patterns) {
        for (const std::string& path : expand(pattern)) {
            try {
                // The error_code form reports a failure as "not a file"; the throwing form would
                // raise a filesystem_error, which the handler below does not catch.
                std::error_code ec;
                if (!std::filesystem::is_regular_file(path, ec)) {
                    log().warning("Font path {} is not a file, skipped", path);
                    continue;
                }
                // The length test must come first: for a path of three characters, size() - 4
                // would wrap around and compare would throw. The match is case-sensitive, so
                // "A.ZIP" is read as a plain font file.
                if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".zip") == 0) {
                    const base::ZipReader zip(path);
                    for (const std::string& member : zip.names()) {
                        std::string data;
                        // A handler for each member, so that one damaged member does not cost the
                        // members after it.
                        try {
                            data = zip.read(member);
                        } catch (const base::Error& e) {
                            log().warning("Font archive {}: {}", path, e.what());
                            continue;
                        }
                        analyze(path, member, data);
                    }
                } else {
                    analyze(path, std::nullopt, base::readFile(path));
                }
            } catch (const base::Error& e) {
                log().warning("Font path {} skipped: {}", path, e.what());
            }
        }
    }
}

// The reference lasts only until the next new family, since growing the vector can move its
// elements.
FamilySlots& FontCatalogue::familySlots(const std::string& name)
{
    for (auto& [family, slots] : familyMap)
        if (family == name)
            return slots;
    familyMap.emplace_back(name, FamilySlots(4));
    return familyMap.back().second;
}

const FamilySlots* FontCatalogue::family(const std::string& name) const
{
    for (const auto& [family, slots] : familyMap)
        if (family == name)
            return &slots;
    return nullptr;
}

void FontCatalogue::analyze(const std::string& fileName,
                            const std::optional<std::string>& innerName, const std::string& data)
{
    FaceNames names;
    try {
        names = readFaceNames(data);
    } catch (const base::Error&) {
        return; // not a font: skipped without a word
    }
    std::string name = trimRight(names.fullName);
    if (name.empty())
        return;
    // Debian names some fonts as old designs knew them only by another form ("Unifont"):
    // enter them under the catalogue's name, so that fallback and designs find them.
    if (auto it = fontMap.find(name); it != fontMap.end())
        name = it->second;
    // The test comes after the renaming, so two files whose names map to one catalogue name count
    // as duplicates. The later one changes neither fontPath nor the slots.
    if (std::find(fontList.begin(), fontList.end(), name) != fontList.end())
        return;
    fontList.push_back(name);
    fontPath[name] = {fileName, innerName};
    FamilySlots& slots = familySlots(names.family);
    const auto slot = static_cast<std::size_t>(indexMap.at({names.bold, names.italic}));
    // A built-in family of one font has only slot 0: a bold font of family "Symbol" would get slot
    // 1 and stays in fontList and fontPath without a slot. In a slot already filled, the later
    // font replaces the earlier.
    if (slot < slots.size())
        slots[slot] = name;
}

void FontCatalogue::finish()
{
    // Decided only after the scan, because analyze consults fontMap: with "Arial" already mapped
    // to "Helvetica", an installed Arial would be taken for a known font and dropped.
    if (std::find(fontList.begin(), fontList.end(), "Arial") == fontList.end())
        for (const auto& [key, value] : kArialFallback)
            fontMap[key] = value;
    // Inverts the final slots, so "Times-Bold" leads to "Times". A font that holds no slot gets no
    // entry.
    for (const auto& [family, slots] : familyMap)
        for (const auto& name : slots)
            if (name)
                fontToFamily[*name] = family;
    std::sort(fontList.begin(), fontList.end());
}

bool FontCatalogue::isLoaded(const std::string& name) const
{
    std::lock_guard lock(loadedMutex_);
    return std::find(loaded_.begin(), loaded_.end(), name) != loaded_.end();
}

void FontCatalogue::markLoaded(const std::string& name)
{
    // Search and insertion share one lock, so two threads that mark the same name leave one entry.
    // Calling isLoaded here would lock the non-recursive mutex twice.
    std::lock_guard lock(loadedMutex_);
    if (std::find(loaded_.begin(), loaded_.end(), name) == loaded_.end())
        loaded_.push_back(name);
}

namespace {

std::mutex buildMutex;
std::unique_ptr<FontCatalogue>& theCatalogue()
{
    static std::unique_ptr<FontCatalogue> c;
    return c;
}

} // namespace

FontCatalogue& mutableFontCatalogue(const base::Config& config)
{
    std::lock_guard lock(buildMutex);
    auto& c = theCatalogue();
    // The configuration counts only for the call that builds; later calls get the existing
    // catalogue whatever they pass. If the constructor throws, the pointer stays null.
    if (!c)
        c = std::make_unique<FontCatalogue>(config);
    return *c;
}

const FontCatalogue& fontCatalogue(const base::Config& config)
{
    return mutableFontCatalogue(config);
}

} // namespace dravo::font
