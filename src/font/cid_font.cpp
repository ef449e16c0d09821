#include "font/cid_font.h"

#include <array>

namespace dravo::font {

namespace {

struct CidEntry {
    std::string_view name;
    std::string_view encoding;
    std::string_view ordering;
    int supplement;
};

constexpr std::array<CidEntry, 7> kCidFonts{{
    {"HeiseiMin-W3", "UniJIS-UCS2-H", "Japan1", 2},
    {"HeiseiKakuGo-W5", "UniJIS-UCS2-H", "Japan1", 2},
    {"HYSMyeongJo-Medium", "UniKS-UCS2-H", "Korea1", 1},
    {"HYGothic-Medium", "UniKS-UCS2-H", "Korea1", 1},
    {"STSong-Light", "UniGB-UCS2-H", "GB1", 2},
    {"MSung-Light", "UniCNS-UCS2-H", "CNS1", 0},
    {"MHei-Medium", "UniCNS-UCS2-H", "CNS1", 0},
}};

} // namespace

CidFont::CidFont(std::string name, std::string encoding, std::string ordering, int supplement)
    : Font(std::move(name), Kind::Cid), encoding_(std::move(encoding)),
      ordering_(std::move(ordering)), supplement_(supplement)
{
}

std::shared_ptr<const CidFont> CidFont::make(std::string_view name)
{
    for (const CidEntry& e : kCidFonts)
        if (e.name == name)
            return std::make_shared<CidFont>(std::string(e.name), std::string(e.encoding),
                                             std::string(e.ordering), e.supplement);
    return nullptr;
}

} // namespace dravo::font
