/*
 * Turns text with inline tags into parallel lists of text, font, relative size and underline, and
 * joins them into runs. `parse` drives the XML parser, whose callbacks keep the attributes in
 * force: a start tag saves them on a stack before changing them, an end tag restores them, and
 * character data records them with the font that `chooseFont` finds. `getCombined` then moves the
 * result out, so it is called after `parse`.
 */
#include "label/text/markup_parser.h"

#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"

#include <charconv>

namespace dravo::label {

namespace {

base::Logger& log()
{
    return base::logger("markup");
}

std::string number(double v)
{
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    std::string s(buf, end);
    // Digits that look like an integer get a decimal part: 1.0 is written "1" and becomes "1.0".
    // Exponents, "inf" and "nan" contain one of the letters and stay as they are.
    if (s.find_first_of(".eni") == std::string::npos)
        s += ".0";
    return s;
}

const char* flag(bool b)
{
    return b ? "True" : "False";
}

} // namespace

MarkupParser::MarkupParser(const font::FontCatalogue& catalogue, std::string fontName,
                           double relFontSize, bool underline, Label* canvas)
    : catalogue_(catalogue), initialFont_(std::move(fontName)), initialRelFontSize_(relFontSize),
      initialUnderline_(underline), canvas_(canvas)
{
}

void MarkupParser::parse(std::string_view content)
{
    std::string wrapped;
    // 5 + 6 characters for the root tags, needed because XML allows a single top-level element and
    // no bare text beside it.
    wrapped.reserve(content.size() + 11);
    wrapped.append("<doc>").append(content).append("</doc>");
    data::parseXml(wrapped, *this);
}

void MarkupParser::startDocument()
{
    text.clear();
    underline.clear();
    font.clear();
    relFontSize.clear();
    curStatus_ = {initialFont_, initialRelFontSize_, false, false, initialUnderline_};
    // A parse stopped by an error leaves its open elements here.
    stack_.clear();
}

void MarkupParser::startElement(std::string_view name, const data::XmlAttributes&)
{
    // Saved for unknown elements and the root too, so `endElement` can pop whatever the name.
    // Nested sizes multiply: "increase" within "increase" gives 1.0 * 1.1 * 1.1, about 1.21.
    stack_.push_back(curStatus_);
    if (name == "bold")
        curStatus_.bold = true;
    else if (name == "italic")
        curStatus_.italic = true;
    else if (name == "underline")
        curStatus_.underline = true;
    else if (name == "increase")
        curStatus_.relSize = curStatus_.relSize * 1.1;
    else if (name == "decrease")
        curStatus_.relSize = curStatus_.relSize / 1.1;
}

void MarkupParser::endElement(std::string_view name)
{
    curStatus_ = stack_.back();
    stack_.pop_back();
    if (name == "para") {
        text.emplace_back();
        underline.emplace_back();
        font.emplace_back();
        relFontSize.emplace_back();
    }
}

void MarkupParser::characters(std::string_view content)
{
    // The font first: when loading it fails, the four lists stay of one length.
    std::string chosen = chooseFont();
    text.emplace_back(std::string(content));
    font.emplace_back(std::move(chosen));
    relFontSize.emplace_back(curStatus_.relSize);
    underline.emplace_back(curStatus_.underline);
}

std::string MarkupParser::chooseFont()
{
    const std::string& base = curStatus_.fontName;
    std::string chosen = base;
    const auto family = catalogue_.fontToFamily.find(base);
    if (family == catalogue_.fontToFamily.end()) {
        log().debug("Font family not found for {}", base);
    } else {
        const font::FamilySlots* slots = catalogue_.family(family->second);
        const int slot = catalogue_.indexMap.at({curStatus_.bold, curStatus_.italic});
        // Without a usable member for this style the base font stays chosen.
        if (slots && slot < static_cast<int>(slots->size()) && (*slots)[slot] &&
            !(*slots)[slot]->empty()) {
            chosen = *(*slots)[slot];
        } else {
            log().debug("Font not found for ['{}', {}, {}, {}, {}]", base,
                        number(curStatus_.relSize), flag(curStatus_.bold), flag(curStatus_.italic),
                        flag(curStatus_.underline));
        }
    }
    if (canvas_)
        canvas_->loadFont(chosen);
    return chosen;
}

std::vector<ParagraphRun> MarkupParser::getCombined()
{
    std::vector<ParagraphRun> runs;
    runs.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!text[i])
            runs.emplace_back();
        else
            runs.push_back({std::move(text[i]), underline[i].value_or(false),
                            font[i].value_or(std::string()), relFontSize[i].value_or(1.0)});
    }
    // A moved-from optional still holds a value, so entries left here would come back as runs on a
    // second call.
    text.clear();
    underline.clear();
    font.clear();
    relFontSize.clear();
    return runs;
}

} // namespace dravo::label
