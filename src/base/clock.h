#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {

/// A calendar date and time of day without a zone, to the microsecond. The times that the
/// system takes itself are UTC.
class DateTime {
public:
    DateTime() = default;
    explicit DateTime(std::chrono::sys_time<std::chrono::microseconds> t) : t_(t) {}
    static DateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0, int microsecond = 0);
    static DateTime fromUnixSeconds(double seconds);

    /// The current UTC time.
    static DateTime now();

    /// "%Y-%m-%d %H:%M:%S", with "." and six digits when the microseconds are not zero.
    std::string toText() const;
    /// "%Y-%m-%d %H:%M:%S" alone.
    std::string toSecondsText() const;
    /// RFC 7231 form for HTTP headers: "Sat, 26 Jul 1997 05:00:00 GMT".
    std::string toHttpDate() const;
    /// ISO 8601 with "T" and "Z".
    std::string toIso() const;
    /// strftime patterns on the UTC time.
    std::string strftime(const char* pattern) const;

    /// Reads the first 19 characters as "%Y-%m-%d %H:%M:%S"; whatever follows is dropped.
    /// Throws ValueError for text that does not fit.
    static DateTime parseSeconds(std::string_view text);
    /// Reads "%Y-%m-%d %H:%M:%S[.ffffff]", also with "T" and a trailing "Z".
    static std::optional<DateTime> tryParse(std::string_view text);

    DateTime truncatedToSeconds() const;
    std::chrono::sys_time<std::chrono::microseconds> timePoint() const { return t_; }
    double unixSeconds() const;
    int year() const;
    int month() const;
    int day() const;
    int microsecond() const;

    DateTime operator+(std::chrono::microseconds d) const { return DateTime(t_ + d); }
    DateTime operator-(std::chrono::microseconds d) const { return DateTime(t_ - d); }
    std::chrono::microseconds operator-(const DateTime& o) const { return t_ - o.t_; }
    auto operator<=>(const DateTime&) const = default;

private:
    std::chrono::sys_time<std::chrono::microseconds> t_{};
};

} // namespace dravo::base
