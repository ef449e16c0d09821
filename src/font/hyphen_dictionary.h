#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::font {

/// A hyphenation dictionary of one language, from the pattern files that the system's
/// hyphenation packages install. Each file is loaded once per process and then only read, so
/// one dictionary serves every thread.
///
/// Per process: the files read or being read, under one lock of their own that is held only to
/// find or add a file, never while one is read or waited for. Per thread: its work's watch,
/// under which it waits for a file being read.
class HyphenDictionary {
public:
    ~HyphenDictionary();
    HyphenDictionary(const HyphenDictionary&) = delete;
    HyphenDictionary& operator=(const HyphenDictionary&) = delete;

    /// The dictionary of `language`, a code as `installedLanguages` lists it ("de", "de_AT",
    /// "sr_Latn"). A code that is not listed falls back to its shorter forms ("en_Latn_ZA" to
    /// "en_Latn", then "en"). Null when no installed dictionary fits or its file cannot be
    /// read: then nothing is hyphenated. The code is only compared with the installed list.
    ///
    /// A file is read on a thread of its own, a matter of seconds for the largest; a caller
    /// waits for it under its thread's `base::WorkWatch`, so that a drawing ends at its
    /// deadline meanwhile and leaves the file to be read for whoever asks next.
    static std::shared_ptr<const HyphenDictionary> forLanguage(std::string_view language);

    /// The codes of the installed dictionaries, sorted. Every language also offers its base
    /// code ("pl" beside "pl_PL"), which stands for one of its regional dictionaries.
    static std::vector<std::string> installedLanguages();

    /// Every way to split `word` (UTF-8) at a hyphenation point, as (head, tail), the longest
    /// head first; no hyphen is added. The points are looked up for the lower-cased word and
    /// cut the word as given, at code points, leaving at least two on each side. A word with a
    /// character that the dictionary's encoding lacks has no points.
    std::vector<std::pair<std::string, std::string>> iterate(std::string_view word) const;

private:
    struct Impl;
    explicit HyphenDictionary(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace dravo::font
