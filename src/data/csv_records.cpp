/*
 * Splits CSV text into records with a state machine that reads one character at a time and keeps
 * its place between calls of next(). A call starts at pos_, gathers the fields one by one and
 * returns after the line feed that ends the record, or at the end of the text. Characters reach a
 * field through add(), which makes the checks for NUL and length.
 */
#include "data/csv_records.h"

#include "base/error.h"
#include "base/format.h"

#include <utility>

namespace dravo::data {

void CsvRecords::fail(std::string_view what) const
{
    throw base::ParseError(base::format("CSV line {}: {}", line_, what));
}

void CsvRecords::add(std::string& field, char c)
{
    if (c == '\0')
        fail("NUL character");
    if (field.size() >= kMaxField)
        fail(base::format("a field longer than {} bytes", kMaxField));
    field.push_back(c);
}

bool CsvRecords::next(std::vector<std::string>& fields)
{
    fields.clear();
    if (pos_ >= text_.size())
        return false;
    enum class State { StartField, InField, InQuotes, AfterQuote };
    State state = State::StartField;
    std::string field;
    bool any = false; // the line holds at least one character before its end
    for (;;) {
        if (pos_ >= text_.size()) {
            if (state == State::InQuotes)
                fail("a quoted field is never closed");
            // The last record needs no line feed. If the text does end with one, pos_ is already
            // at the end and the next call returns false instead of giving an empty record.
            if (any)
                fields.push_back(std::move(field));
            return true;
        }
        char c = text_[pos_++];
        if (state == State::InQuotes) {
            if (c == '"')
                state = State::AfterQuote;
            else {
                // Line feeds inside quotes count too, so that line() follows the lines of the text
                // and not the number of records.
                if (c == '\n')
                    ++line_;
                add(field, c);
            }
            continue;
        }
        // Handled before any is set, so that a line of CR LF alone is a record without fields,
        // just as a lone LF is.
        if (c == '\r') {
            if (pos_ >= text_.size() || text_[pos_] != '\n')
                fail("a carriage return without line feed outside quotes");
            continue; // the LF ends the record
        }
        if (c == '\n') {
            if (any)
                fields.push_back(std::move(field));
            ++line_;
            return true;
        }
        any = true;
        switch (state) {
        case State::StartField:
            if (c == '"')
                state = State::InQuotes;
            else if (c == ',')
                fields.push_back(std::exchange(field, {}));
            else {
                add(field, c);
                state = State::InField;
            }
            break;
        case State::InField:
            if (c == ',') {
                fields.push_back(std::exchange(field, {}));
                state = State::StartField;
            } else
                add(field, c);
            break;
        // The quote just read either closed the field or is the first of a pair. In "a""b",c the
        // second quote leads here, the third adds one quote and goes back to InQuotes, and the
        // fields are a"b and c.
        case State::AfterQuote:
            if (c == '"') {
                add(field, '"');
                state = State::InQuotes;
            } else if (c == ',') {
                fields.push_back(std::exchange(field, {}));
                state = State::StartField;
            } else {
                add(field, c);
                state = State::InField;
            }
            break;
        case State::InQuotes:
            break;
        }
    }
}

} // namespace dravo::data
