#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace dravo::base {

/// One argument of `format`: a small tagged value, so that callers need no formatting
/// library in their headers. Anything else is formatted by the caller first.
class FormatArg {
public:
    enum class Kind { Text, Signed, Unsigned, Real, Boolean, Char, Pointer };

    FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const char* v) : kind_(Kind::Text), text_(v ? v : "(null)") {}
    FormatArg(bool v) : kind_(Kind::Boolean), u_(v) {}
    FormatArg(char v) : kind_(Kind::Char), u_(static_cast<unsigned char>(v)) {}
    FormatArg(double v) : kind_(Kind::Real), d_(v) {}
    FormatArg(float v) : kind_(Kind::Real), d_(v) {}
    FormatArg(const void* v) : kind_(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(v)) {}
    template <class T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>) FormatArg(T v)
        : kind_(Kind::Signed), i_(v)
    {
    }
    template <class T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
        FormatArg(T v)
        : kind_(Kind::Unsigned), u_(v)
    {
    }
    template <class T>
    requires std::is_enum_v<T> FormatArg(T v)
        : kind_(Kind::Signed), i_(static_cast<std::int64_t>(v))
    {
    }

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t asSigned() const { return i_; }
    std::uint64_t asUnsigned() const { return u_; }
    double asReal() const { return d_; }

private:
    Kind kind_;
    std::string_view text_;
    union {
        std::int64_t i_;
        std::uint64_t u_ = 0;
        double d_;
    };
};

/// Formats with the "{}" / "{:>8}" / "{:.2f}" replacement-field syntax. Throws ValueError for
/// a pattern that does not fit the arguments.
std::string vformat(std::string_view pattern, std::initializer_list<FormatArg> args);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args)
{
    return vformat(pattern, {FormatArg(args)...});
}

} // namespace dravo::base
