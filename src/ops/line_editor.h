#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::ops {

/// The line editing of a terminal: keys in, the echo and finished lines out. It knows
/// the keys of a VT100 terminal: printable text (UTF-8), backspace and delete, the arrows
/// (left and right move, up and down walk the history), Home and End, Ctrl-A, Ctrl-E, Ctrl-U
/// (clear), Ctrl-C (drop the line) and Ctrl-D (end, on an empty line).
class LineEditor {
public:
    /// What one key did.
    struct Event {
        enum class Kind { None, Line, Cancel, End };
        Kind kind = Kind::None;
        std::string line; ///< the finished line, for Kind::Line
    };

    /// Starts a new line behind `prompt`; the prompt is written by the caller.
    void begin(std::string prompt);

    /// Takes one byte of input. The bytes to echo are appended to `echo`.
    Event feed(char byte, std::string& echo);

private:
    Event key(char byte, std::string& echo);
    Event escape(char final, std::string& echo);
    void redraw(std::string& echo) const;
    void recall(std::size_t index, std::string& echo);
    std::size_t previous(std::size_t at) const;
    std::size_t next(std::size_t at) const;

    std::string prompt_;
    std::string line_;
    std::size_t cursor_ = 0; ///< byte offset, always at the start of a character
    std::vector<std::string> history_;
    std::size_t historyAt_ = 0;
    std::string sequence_; ///< an escape sequence being read
    bool skipNewline_ = false;
};

} // namespace dravo::ops
