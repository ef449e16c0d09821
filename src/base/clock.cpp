#include "base/clock.h"

#include "base/error.h"
#include "base/format.h"

#include <ctime>

namespace dravo::base {

using namespace std::chrono;

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                             int microsecond)
{
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    if (!ymd.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59 || microsecond < 0 || microsecond > 999999)
        throw ValueError(
            format("no such date-time {}-{}-{} {}:{}:{}", year, month, day, hour, minute, second));
    sys_days d{ymd};
    return DateTime(time_point_cast<microseconds>(d) + hours(hour) + minutes(minute) +
                    seconds(second) + microseconds(microsecond));
}

DateTime DateTime::fromUnixSeconds(double s)
{
    return DateTime(sys_time<microseconds>(microseconds(static_cast<std::int64_t>(s * 1e6))));
}

DateTime DateTime::now()
{
    return DateTime(time_point_cast<microseconds>(system_clock::now()));
}

namespace {

struct Parts {
    int y, mo, d, h, mi, s, us;
};

Parts split(sys_time<microseconds> t)
{
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    auto rest = t - day;
    auto h = duration_cast<hours>(rest);
    rest -= h;
    auto m = duration_cast<minutes>(rest);
    rest -= m;
    auto s = duration_cast<seconds>(rest);
    rest -= s;
    return {int(ymd.year()),
            static_cast<int>(unsigned(ymd.month())),
            static_cast<int>(unsigned(ymd.day())),
            static_cast<int>(h.count()),
            static_cast<int>(m.count()),
            static_cast<int>(s.count()),
            static_cast<int>(rest.count())};
}

} // namespace

std::string DateTime::toSecondsText() const
{
    Parts p = split(t_);
    return format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.y, p.mo, p.d, p.h, p.mi, p.s);
}

std::string DateTime::toText() const
{
    Parts p = split(t_);
    std::string out = toSecondsText();
    if (p.us)
        out += format(".{:06}", p.us);
    return out;
}

std::string DateTime::strftime(const char* pattern) const
{
    std::time_t secs = static_cast<std::time_t>(floor<seconds>(t_).time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[256];
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

std::string DateTime::toHttpDate() const
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Parts p = split(t_);
    weekday wd{floor<days>(t_)};
    return format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd.c_encoding()], p.d,
                  kMonths[p.mo - 1], p.y, p.h, p.mi, p.s);
}

std::string DateTime::toIso() const
{
    Parts p = split(t_);
    std::string out = format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.y, p.mo, p.d, p.h, p.mi, p.s);
    if (p.us)
        out += format(".{:06}", p.us);
    return out + "Z";
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out)
{
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

std::optional<DateTime> parse19(std::string_view s, char sep)
{
    int y, mo, d, h, mi, se;
    if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != sep && s[10] != 'T') ||
        !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
        !digits(s, 17, 2, se))
        return std::nullopt;
    try {
        return DateTime::fromParts(y, mo, d, h, mi, se);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

} // namespace

DateTime DateTime::parseSeconds(std::string_view text)
{
    std::optional<DateTime> t = parse19(text, ' ');
    if (!t)
        throw ValueError(format("time data \"{}\" does not match \"%Y-%m-%d %H:%M:%S\"", text));
    return *t;
}

std::optional<DateTime> DateTime::tryParse(std::string_view text)
{
    std::optional<DateTime> t = parse19(text, ' ');
    if (!t)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    int us = 0;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9')
            ++n;
        std::string frac(rest.substr(1, n - 1));
        if (frac.empty() || frac.size() > 6)
            return std::nullopt;
        frac.append(6 - frac.size(), '0');
        digits(frac, 0, 6, us);
        rest = rest.substr(n);
    }
    if (rest == "Z")
        rest = {};
    if (!rest.empty())
        return std::nullopt;
    return *t + microseconds(us);
}

DateTime DateTime::truncatedToSeconds() const
{
    return DateTime(time_point_cast<microseconds>(floor<seconds>(t_)));
}

double DateTime::unixSeconds() const
{
    return duration<double>(t_.time_since_epoch()).count();
}

int DateTime::year() const
{
    return split(t_).y;
}
int DateTime::month() const
{
    return split(t_).mo;
}
int DateTime::day() const
{
    return split(t_).d;
}
int DateTime::microsecond() const
{
    return split(t_).us;
}

} // namespace dravo::base
