/*
 * Builds a select statement piece by piece and runs it. Each filter, sort key or left-out field is
 * checked against the schema before it changes the query, so a call that throws ValueError leaves
 * the query as it was. Conditions gather in where_ with a "?" for each value, and values_ holds
 * the values in the same order, which run relies on when it binds them. sql joins the pieces anew
 * on each call.
 */
#include "store/query.h"

#include "base/error.h"
#include "base/text.h"

#include <algorithm>
#include <array>

namespace dravo::store {

namespace {

// Written in lower case, because addFilter lowers the operator before comparing.
constexpr std::array<std::string_view, 12> operators = {
    "=", "==", "!=", "<>", "<", "<=", ">", ">=", "like", "glob", "is", "is not"};

// Counts the leading characters that form a name; a digit counts only after the first. "a1 ="
// gives 2 and "1a" gives 0.
std::size_t identifierLength(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size() && (s[n] == '_' || (s[n] >= 'a' && s[n] <= 'z') ||
                            (s[n] >= 'A' && s[n] <= 'Z') || (n > 0 && s[n] >= '0' && s[n] <= '9')))
        ++n;
    return n;
}

} // namespace

void QueryBase::addFilter(std::string_view cond, Value value)
{
    std::string_view text = base::trim(cond);
    std::size_t n = identifierLength(text);
    auto field = schema_->fieldIndex(text.substr(0, n));
    // Everything after the name must be one operator. "key_name>" splits into 8 characters of name
    // and ">", while "a = 1 or b =" leaves "= 1 or b =", which is refused.
    std::string op = base::toLower(base::trim(text.substr(n)));
    // "is  not" with more blanks is still one operator.
    if (op.starts_with("is ") && base::trim(std::string_view(op).substr(3)) == "not")
        op = "is not";
    bool known = false;
    for (std::string_view o : operators)
        known = known || op == o;
    if (n == 0 || !field || !known)
        throw base::ValueError("Query on " + schema_->tableName() + ": bad condition \"" +
                               std::string(cond) + "\"");
    where_ += where_.empty() ? " where " : " and ";
    // The name is taken from the schema and the operator has matched the list, so no unchecked
    // caller text enters the statement.
    where_ += schema_->fields()[*field].name + " " + op + " ?";
    values_.push_back(std::move(value));
}

void QueryBase::addOrder(std::string_view key)
{
    bool descending = key.starts_with('-');
    std::string_view name = descending ? key.substr(1) : key;
    // An empty name passes the length comparison, as 0 equals 0, so the check below tests for it
    // separately.
    auto field = identifierLength(name) == name.size() ? schema_->fieldIndex(name) : std::nullopt;
    if (name.empty() || !field)
        throw base::ValueError("Query on " + schema_->tableName() + ": bad sort key \"" +
                               std::string(key) + "\"");
    order_ += order_.empty() ? " order by " : ",";
    order_ += schema_->fields()[*field].name + (descending ? " desc" : " asc");
}

void QueryBase::leaveOut(std::string_view field)
{
    const auto i =
        identifierLength(field) == field.size() ? schema_->fieldIndex(field) : std::nullopt;
    // Index 0 is key_name. Refusing it keeps the key in each record read, and the column list in
    // sql can never become empty.
    if (field.empty() || !i || *i == 0)
        throw base::ValueError("Query on " + schema_->tableName() + ": bad field to leave out \"" +
                               std::string(field) + "\"");
    leftOut_.push_back(*i);
}

std::string QueryBase::sql() const
{
    if (leftOut_.empty())
        return "select * from " + schema_->tableName() + where_ + order_;
    std::string columns;
    for (std::size_t i = 0; i < schema_->fields().size(); ++i)
        if (std::find(leftOut_.begin(), leftOut_.end(), i) == leftOut_.end())
            columns += (columns.empty() ? "" : ", ") + schema_->fields()[i].name;
    return "select " + columns + " from " + schema_->tableName() + where_ + order_;
}

// `take` is called while the access block is open and the row is current, so it must copy what it
// needs.
void QueryBase::run(std::size_t limit, const std::function<void(const Statement&)>& take) const
{
    DbAccess access(*db_, Access::read);
    Statement st(access, sql());
    for (std::size_t i = 0; i < values_.size(); ++i)
        st.bind(static_cast<int>(i + 1), values_[i]);
    // The limit is tested before the step, so no row beyond it is fetched.
    for (std::size_t n = 0; n < limit && st.step(); ++n)
        take(st);
}

} // namespace dravo::store
