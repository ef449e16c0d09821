#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravo::testing {

/// A body's byte at `at`: a pattern that repeats only after many pieces, so that a piece sent
/// from the wrong place shows.
inline char patternAt(std::uint64_t at)
{
    return static_cast<char>((at * 7 + at / 4093) & 0xff);
}

/// The pattern's `size` bytes from `from`.
inline std::string pattern(std::uint64_t from, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = patternAt(from + i);
    return bytes;
}

} // namespace dravo::testing
