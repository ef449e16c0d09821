#pragma once

#include "web/template.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::web {

/// The messages of one language, read from a GNU gettext catalogue (".po" text). Fuzzy and
/// obsolete entries and empty translations are left out, as the gettext tools do; the plural
/// rule comes from the header's "Plural-Forms". Immutable once read, so any thread may use it.
class Catalogue : public Translator {
public:
    /// A catalogue without messages: every text stays as written, plurals follow `n != 1`.
    Catalogue();

    /// Reads catalogue text. Throws base::ParseError naming `fileName` and the line.
    static Catalogue parse(std::string_view text, const std::string& fileName = "<catalogue>");
    /// Reads a catalogue file. Throws SystemError when it cannot be read, ParseError when bad.
    static Catalogue load(const std::string& path);

    std::string gettext(std::string_view message) const override;
    std::string ngettext(std::string_view singular, std::string_view plural,
                         std::int64_t n) const override;
    /// A message in a context (`msgctxt`).
    std::string pgettext(std::string_view context, std::string_view message) const;

    std::size_t size() const { return messages_.size(); }

private:
    const std::vector<std::string>* find(std::string_view key) const;

    std::map<std::string, std::vector<std::string>, std::less<>> messages_;
    std::function<std::int64_t(std::int64_t)> plural_;
};

/// Compiles the C expression of a "Plural-Forms" header ("n != 1", "n%10==1 && n%100!=11 ? 0
/// : ..."). Throws base::ParseError for anything else.
std::function<std::int64_t(std::int64_t)> compilePluralRule(std::string_view expression);

} // namespace dravo::web
