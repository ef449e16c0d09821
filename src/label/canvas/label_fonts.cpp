#include "base/config.h"
#include "base/error.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "font/cid_font.h"
#include "font/embedded_font.h"
#include "font/font_catalogue.h"
#include "font/font_search_path.h"
#include "label/canvas/label.h"
#include "pdf/dots.h"

#include <cmath>
#include <filesystem>

namespace dravo::label {

double Label::roundFontSize(double maxSize) const
{
    if (resolution == 0)
        throw base::ValueError("the printer resolution must not be 0");
    const double p = 72.0 / resolution;
    return pdf::floorToDots(maxSize, p);
}

void Label::loadFont(const std::string& fontName)
{
    if (catalogue_.isLoaded(fontName))
        return;
    std::string path;
    std::optional<std::string> member;
    auto it = catalogue_.fontPath.find(fontName);
    if (it != catalogue_.fontPath.end()) {
        path = it->second.path;
        member = it->second.member;
    } else {
        // A name from a design becomes part of a path: it must not reach another folder.
        if (fontName.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            throw base::SystemError("no font file for " + fontName);
        path = "fonts/" + fontName + ".ttf";
    }
    std::error_code ec;
    // The Asian fonts that readers supply need no file; one that is missing is named instead.
    if (font::CidFont::make(fontName) &&
        !std::filesystem::exists(font::findFontFile(getRelFile(path)), ec))
        addFont(fontName, "");
    else
        addFont(fontName, path, member);
    // Recorded only once something is registered, so that a failed load is tried again.
    if (font::findFont(fontName))
        catalogue_.markLoaded(fontName);
}

void Label::addFont(const std::string& fontName, const std::string& fontPath,
                    const std::optional<std::string>& zip)
{
    if (fontPath.empty()) {
        if (auto cid = font::CidFont::make(fontName))
            font::registerFont(cid);
        return;
    }
    const std::string path = font::findFontFile(getRelFile(fontPath));
    if (zip && !zip->empty())
        addFontData(fontName, base::ZipReader(path).read(*zip));
    else
        addFontData(fontName, base::readFile(path));
}

void Label::addFontData(const std::string& fontName, std::string data)
{
    font::registerFont(font::EmbeddedFont::load(fontName, std::move(data)));
}

std::string Label::verifyFont(std::string_view text, const std::string& fontName)
{
    const auto f = findFont(fontName);
    if (!f)
        throw base::KeyError("font not registered: " + fontName);
    if (!base::isValidUtf8(text))
        throw base::ValueError("text is not UTF-8");
    // A standard font is asked through its encoding, so "€" and the dashes and quotes of
    // WinAnsi count as present.
    bool missing = false;
    base::forEachCodePoint(text, [&](char32_t c) { missing = missing || !f->hasGlyph(c); });
    if (missing) {
        loadFont("GNU Unifont");
        return "GNU Unifont";
    }
    return fontName;
}

} // namespace dravo::label
