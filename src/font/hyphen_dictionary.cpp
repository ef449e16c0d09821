#include "font/hyphen_dictionary.h"

#include "base/log.h"
#include "base/text.h"
#include "base/work_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <hyphen.h>
#include <map>
#include <mutex>
#include <thread>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

namespace dravo::font {

namespace {

/// Where Debian's hyphen-* packages put their pattern files, one "hyph_CODE.dic" a language.
constexpr const char* kDictionaryFolder = "/usr/share/hyphen";

/// The installed codes and the file each stands for.
using Table = std::map<std::string, std::filesystem::path, std::less<>>;

std::string baseCode(const std::string& code)
{
    return code.substr(0, code.find('_'));
}

/// For a base code without a file of its own: "xx_XX" when there is one, else the first
/// regional code.
std::filesystem::path regionalFile(const Table& files, const std::string& base)
{
    std::string upper = base;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (auto it = files.find(base + "_" + upper); it != files.end())
        return it->second;
    return files.lower_bound(base + "_")->second;
}

Table readTable()
{
    Table files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kDictionaryFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 9 && name.starts_with("hyph_") && name.ends_with(".dic"))
            files.emplace(name.substr(5, name.size() - 9), entry.path());
    }
    Table table = files;
    for (const auto& [code, path] : files) {
        const std::string base = baseCode(code);
        if (!table.contains(base))
            table.emplace(base, regionalFile(files, base));
    }
    return table;
}

const Table& table()
{
    static const Table t = readTable();
    return t;
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

struct ArraysFree {
    int length;
    char** rep = nullptr;
    int* pos = nullptr;
    int* cut = nullptr;
    ~ArraysFree()
    {
        if (rep)
            for (int i = 0; i < length; ++i)
                std::free(rep[i]);
        std::free(rep);
        std::free(pos);
        std::free(cut);
    }
};

/// How often a wait for a file being loaded looks at the work's watch.
constexpr auto kLookEvery = std::chrono::milliseconds(20);

/// The dictionary of one file, once its loading has ended.
using Loading = std::shared_future<std::shared_ptr<const HyphenDictionary>>;

/// The dictionary that `loading` gives once it has been read. The calling thread's work ends
/// at its watch meanwhile (a drawing at its deadline); the file is read to its end all the
/// same, for whoever asks next.
std::shared_ptr<const HyphenDictionary> awaited(const Loading& loading)
{
    while (base::WorkWatch::current() && loading.wait_for(kLookEvery) != std::future_status::ready)
        base::WorkWatch::checkCurrent();
    return loading.get();
}

} // namespace

struct HyphenDictionary::Impl {
    HyphenDict* dict = nullptr;
    ~Impl()
    {
        if (dict)
            hnj_hyphen_free(dict);
    }
};

HyphenDictionary::HyphenDictionary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HyphenDictionary::~HyphenDictionary() = default;

std::vector<std::string> HyphenDictionary::installedLanguages()
{
    std::vector<std::string> codes;
    for (const auto& [code, path] : table())
        codes.push_back(code);
    return codes;
}

std::shared_ptr<const HyphenDictionary> HyphenDictionary::forLanguage(std::string_view language)
{
    const Table& files = table();
    std::string code(language);
    auto it = files.find(code);
    while (it == files.end() && code.find('_') != std::string::npos) {
        code.erase(code.rfind('_'));
        it = files.find(code);
    }
    if (it == files.end())
        return nullptr;

    // Several codes name one file (links, base codes): the file is the key.
    std::error_code ec;
    std::filesystem::path file = std::filesystem::canonical(it->second, ec);
    if (ec)
        return nullptr;
    static std::mutex mutex;
    static std::map<std::filesystem::path, Loading> loaded;
    Loading loading;
    {
        std::lock_guard lock(mutex);
        auto [at, fresh] = loaded.try_emplace(file);
        if (fresh) {
            std::promise<std::shared_ptr<const HyphenDictionary>> promise;
            at->second = promise.get_future().share();
            std::thread([file, promise = std::move(promise)]() mutable {
                try {
                    auto impl = std::make_unique<Impl>();
                    impl->dict = hnj_hyphen_load(file.c_str());
                    std::shared_ptr<const HyphenDictionary> dictionary;
                    if (impl->dict)
                        dictionary.reset(new HyphenDictionary(std::move(impl)));
                    else
                        base::logger("hyphen").warning("Could not read the hyphenation patterns {}",
                                                       file.string());
                    promise.set_value(std::move(dictionary));
                } catch (...) {
                    promise.set_exception(std::current_exception());
                }
            }).detach();
        }
        loading = at->second;
    }
    return awaited(loading);
}

std::vector<std::pair<std::string, std::string>>
HyphenDictionary::iterate(std::string_view word) const
{
    const std::u32string original = base::toUtf32(word);
    const std::size_t n = original.size();
    if (n < 4)
        return {};

    // The lower-cased word in the dictionary's encoding, with the code point that ends at
    // each byte.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(impl_->dict->cset, &status));
    if (U_FAILURE(status))
        return {};
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    std::string encoded;
    std::vector<std::size_t> codePointEndingAt;
    for (std::size_t i = 0; i < n; ++i) {
        const UChar32 lower = u_tolower(static_cast<UChar32>(original[i]));
        UChar units[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(units, length, lower);
        char bytes[8];
        status = U_ZERO_ERROR;
        const int32_t written =
            ucnv_fromUChars(converter.get(), bytes, sizeof bytes, units, length, &status);
        if (U_FAILURE(status) || written <= 0)
            return {};
        encoded.append(bytes, static_cast<std::size_t>(written));
        codePointEndingAt.resize(encoded.size(), n);
        codePointEndingAt.back() = i + 1;
    }

    const int size = static_cast<int>(encoded.size());
    std::vector<char> hyphens(encoded.size() + 5, '0');
    ArraysFree arrays{size};
    if (hnj_hyphen_hyphenate2(impl_->dict, encoded.data(), size, hyphens.data(), nullptr,
                              &arrays.rep, &arrays.pos, &arrays.cut) != 0)
        return {};

    // An odd digit after a character allows a break there. The library reports the points of
    // a UTF-8 file by code point and those of the other encodings, one byte a letter, by byte.
    // Breaks that change the letters around them (the old German "ck" to "k-k") are left out.
    const int points = impl_->dict->utf8 ? static_cast<int>(n) : size;
    std::vector<std::pair<std::string, std::string>> splits;
    for (int b = points - 1; b >= 0; --b) {
        if ((hyphens[b] - '0') % 2 == 0 || (arrays.rep && arrays.rep[b]))
            continue;
        // Every split holds the whole word: those of a word of thousands of letters take time
        // and memory by the square of its length, which the work's watch may not allow.
        if (splits.size() % 64 == 63)
            base::WorkWatch::checkCurrent();
        const std::size_t cp = impl_->dict->utf8 ? static_cast<std::size_t>(b) + 1
                                                 : codePointEndingAt[static_cast<std::size_t>(b)];
        if (cp < 2 || cp == n || n - cp < 2)
            continue;
        splits.emplace_back(base::toUtf8(original.substr(0, cp)),
                            base::toUtf8(original.substr(cp)));
    }
    return splits;
}

} // namespace dravo::font
