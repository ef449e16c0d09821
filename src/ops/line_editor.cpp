/*
 * Turns terminal input, one byte per `feed` call, into an edited line, echo output and events. An
 * escape sequence is gathered in `sequence_` and then acted on by `escape`; other bytes go
 * straight to `key`. Both change `line_` and `cursor_`, a byte offset, and append what the
 * terminal must show to `echo`. The caller runs `begin` before each line, as that sets the prompt
 * and puts the history position behind the newest entry.
 */
#include "ops/line_editor.h"

namespace dravo::ops {

namespace {

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Counts characters by their first byte and takes each as one column: "aé" has 3 bytes and gives
// 2.
std::size_t columns(std::string_view text)
{
    std::size_t n = 0;
    for (char c : text)
        n += continuation(c) ? 0 : 1;
    return n;
}

} // namespace

void LineEditor::begin(std::string prompt)
{
    prompt_ = std::move(prompt);
    line_.clear();
    cursor_ = 0;
    historyAt_ = history_.size();
}

std::size_t LineEditor::previous(std::size_t at) const
{
    while (at > 0 && continuation(line_[--at])) {
    }
    return at;
}

std::size_t LineEditor::next(std::size_t at) const
{
    // For "aé" and 1 this steps to 2, a continuation byte, then to 3, where the string's
    // terminating NUL ends the loop.
    while (at < line_.size() && continuation(line_[++at])) {
    }
    return at;
}

void LineEditor::redraw(std::string& echo) const
{
    // Rewrites the whole line from the first column; ESC [ K wipes what a longer earlier line left
    // behind.
    echo += "\r" + prompt_ + line_ + "\x1b[K";
    const std::size_t back = columns(std::string_view(line_).substr(cursor_));
    // The move back is left out for 0, which terminals read as 1.
    if (back > 0)
        echo += "\x1b[" + std::to_string(back) + "D";
}

void LineEditor::recall(std::size_t index, std::string& echo)
{
    historyAt_ = index;
    line_ = index < history_.size() ? history_[index] : std::string();
    cursor_ = line_.size();
    redraw(echo);
}

LineEditor::Event LineEditor::feed(char byte, std::string& echo)
{
    if (!sequence_.empty()) {
        sequence_ += byte;
        // ESC [ parameters final, or ESC O final: the final byte is a letter or "~".
        if (sequence_.size() == 2 && byte != '[' && byte != 'O') {
            sequence_.clear();
            return {};
        }
        if (sequence_.size() > 2 && (byte == '~' || (byte >= 'A' && byte <= 'Z'))) {
            std::string done = std::move(sequence_);
            sequence_.clear();
            // The final byte names the key, so ESC [ 1 ; 5 C acts as a plain right arrow. "~" ends
            // several keys; only ESC [ 3 ~ becomes X.
            return escape(done == "\x1b[3~" ? 'X' : byte, echo);
        }
        // An unfinished sequence is dropped at nine bytes, so it cannot swallow input for ever.
        if (sequence_.size() > 8)
            sequence_.clear();
        return {};
    }
    return key(byte, echo);
}

LineEditor::Event LineEditor::escape(char final, std::string& echo)
{
    switch (final) {
    case 'A':
        if (historyAt_ > 0)
            recall(historyAt_ - 1, echo);
        break;
    case 'B':
        if (historyAt_ < history_.size())
            recall(historyAt_ + 1, echo);
        break;
    case 'C':
        if (cursor_ < line_.size()) {
            cursor_ = next(cursor_);
            echo += "\x1b[C";
        }
        break;
    case 'D':
        if (cursor_ > 0) {
            cursor_ = previous(cursor_);
            echo += "\x1b[D";
        }
        break;
    case 'H':
        cursor_ = 0;
        redraw(echo);
        break;
    case 'F':
        cursor_ = line_.size();
        redraw(echo);
        break;
    case 'X': // the Delete key
        if (cursor_ < line_.size()) {
            line_.erase(cursor_, next(cursor_) - cursor_);
            redraw(echo);
        }
        break;
    default:
        break;
    }
    return {};
}

LineEditor::Event LineEditor::key(char byte, std::string& echo)
{
    // Cleared for every key, so only a newline right after the carriage return is swallowed.
    const bool skip = skipNewline_;
    skipNewline_ = false;
    switch (byte) {
    case '\r':
    case '\n': {
        if (skip && (byte == '\n'))
            return {};
        skipNewline_ = byte == '\r'; // CR LF and CR NUL are one key
        echo += "\r\n";
        if (!line_.empty() && (history_.empty() || history_.back() != line_))
            history_.push_back(line_);
        Event done{Event::Kind::Line, std::move(line_)};
        line_.clear();
        cursor_ = 0;
        return done;
    }
    case '\0':
        return {};
    case '\x1b':
        sequence_ = "\x1b";
        return {};
    case '\x7f':
    case '\x08':
        if (cursor_ > 0) {
            const std::size_t from = previous(cursor_);
            line_.erase(from, cursor_ - from);
            cursor_ = from;
            redraw(echo);
        }
        return {};
    case '\x01':
        cursor_ = 0;
        redraw(echo);
        return {};
    case '\x05':
        cursor_ = line_.size();
        redraw(echo);
        return {};
    case '\x15':
        line_.clear();
        cursor_ = 0;
        redraw(echo);
        return {};
    case '\x03':
        echo += "^C\r\n";
        line_.clear();
        cursor_ = 0;
        return {Event::Kind::Cancel, {}};
    case '\x04':
        if (line_.empty())
            return {Event::Kind::End, {}};
        return {};
    default:
        break;
    }
    // Without the cast, the bytes of a UTF-8 character would be negative where char is signed and
    // be dropped here.
    if (static_cast<unsigned char>(byte) < 0x20)
        return {};
    line_.insert(cursor_, 1, byte);
    ++cursor_;
    // At the end the terminal puts the bytes of a character together itself; inside the line
    // the rest of it moves along.
    if (cursor_ == line_.size())
        echo += byte;
    else
        redraw(echo);
    return {};
}

} // namespace dravo::ops
