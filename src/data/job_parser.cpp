/*
 * Keeps the values of the record being built as text by data path, and counts values up on decimal
 * digits instead of machine integers. New paths enter through the StoredText overload of store,
 * which charges them against pathBytes_; clearValues and restore set the map and that total
 * together, so the two keep agreeing. Look-ups try the record before the job parameters, so inc
 * starts from a parameter when the record has no value and from then on counts the record's own
 * copy.
 */
#include "data/job_parser.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "data/text_form.h"

#include <cmath>
#include <cstdio>

namespace dravo::data {

namespace {

/// Adds one to a whole number written as an optional sign and decimal digits, of any length.
std::string incremented(bool negative, std::string digits)
{
    // Drops leading zeros but keeps one digit: "007" becomes "7" and "000" becomes "0". The
    // subtraction needs at least one digit, which the callers provide.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (negative && digits != "0") { // -n + 1 = -(n - 1)
        // Borrows from the right; a nonzero digit is sure to stop the loop. "-100" goes through
        // "099" to "-99".
        std::size_t i = digits.size();
        while (digits[--i] == '0')
            digits[i] = '9';
        --digits[i];
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        return digits == "0" ? digits : "-" + digits;
    }
    std::size_t i = digits.size();
    // Carries over trailing nines: "199" becomes "200", while "99" becomes "00" and then gains a
    // leading 1.
    while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';
    if (i == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i - 1];
    return digits;
}

std::string countAfterText(const std::string& text)
{
    std::string_view s = base::trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Text that is only blanks or only a sign ends here as an error.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        throw base::ValueError("cannot count \"" + text + "\": it is not a whole number");
    return incremented(negative, std::string(s));
}

std::string countAfter(const base::Json& current)
{
    if (!current.truthy())
        return "1";
    switch (current.kind()) {
    // False has already returned "1" above, so this is true, which counts as 1.
    case base::Json::Kind::Boolean:
        return "2";
    case base::Json::Kind::Integer: {
        std::string digits = current.integerText();
        bool negative = digits[0] == '-';
        return incremented(negative, digits.substr(negative ? 1 : 0));
    }
    case base::Json::Kind::Real: {
        // The fraction is cut toward zero before counting: 2.7 gives "3" and -2.7 gives "-1".
        double whole = std::trunc(current.asReal());
        if (!std::isfinite(whole))
            throw base::ValueError("cannot count " + base::realText(current.asReal()));
        // The largest finite double has 309 digits, so the text fits.
        char buf[400];
        int n = std::snprintf(buf, sizeof buf, "%.0f", std::fabs(whole));
        return incremented(whole < 0, std::string(buf, static_cast<std::size_t>(n)));
    }
    case base::Json::Kind::Text:
        return countAfterText(current.text());
    default:
        throw base::ValueError("cannot count a " + std::string(base::kindName(current.kind())));
    }
}

} // namespace

const std::string& JobParser::labelPath() const
{
    if (!labelPath_)
        throw base::ValueError("the reader has no label path");
    return *labelPath_;
}

void JobParser::store(std::string_view name, const base::Json& value)
{
    store(name, StoredText(textForm(value)));
}

void JobParser::store(std::string_view name, StoredText text)
{
    // The path is already charged, so replacing its text leaves pathBytes_ alone.
    if (auto it = curParm_.find(name); it != curParm_.end()) {
        it->second = std::move(text);
        return;
    }
    if (pathBytes_ + name.size() > kMaxPathBytes)
        throw base::ValueError(
            base::format("The data paths of one record exceed {} MiB", kMaxPathBytes >> 20));
    curParm_.emplace(std::string(name), std::move(text));
    pathBytes_ += name.size();
}

void JobParser::clearValues()
{
    curParm_.clear();
    pathBytes_ = 0;
}

void JobParser::restore(Snapshot&& taken)
{
    curParm_ = std::move(taken.values);
    pathBytes_ = taken.pathBytes;
}

const std::string* JobParser::recordText(std::string_view name) const
{
    auto it = curParm_.find(name);
    return it == curParm_.end() ? nullptr : &it->second.str();
}

base::Json JobParser::jobGet(std::string_view name) const
{
    if (const std::string* text = recordText(name))
        return base::Json(*text);
    if (const base::Json* parm = jobParm_.find(name))
        return *parm;
    return base::Json();
}

// No separator is added: label path "Orders/" and name "Qty" look up "Orders/Qty".
base::Json JobParser::labelGet(std::string_view name) const
{
    std::string path = labelPath();
    path += name;
    return jobGet(path);
}

void JobParser::inc(std::string_view name)
{
    store(name, StoredText(countAfter(jobGet(name))));
}

void JobParser::createLabel()
{
    if (createLabel_)
        createLabel_(*this);
}

} // namespace dravo::data
