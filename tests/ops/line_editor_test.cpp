#include "ops/line_editor.h"

#include <cstring>
#include <gtest/gtest.h>

namespace dravo::ops {
namespace {

/// Feeds `keys` and gives the lines finished on the way, "^C" for a dropped line and "^D" for
/// the end.
std::vector<std::string> type(LineEditor& editor, std::string_view keys)
{
    std::vector<std::string> got;
    std::string echo;
    for (char c : keys) {
        LineEditor::Event e = editor.feed(c, echo);
        if (e.kind == LineEditor::Event::Kind::Line)
            got.push_back(e.line);
        else if (e.kind == LineEditor::Event::Kind::Cancel)
            got.push_back("^C");
        else if (e.kind == LineEditor::Event::Kind::End)
            got.push_back("^D");
        if (e.kind != LineEditor::Event::Kind::None)
            editor.begin(">>> ");
    }
    return got;
}

TEST(LineEditor, EditsTheLineWithTheKeysOfATerminal)
{
    struct Case {
        const char* keys;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"1+2\r\n", {"1+2"}},
        {"12\x1b[D+\r", {"1+2"}}, // left arrow, insert
        {"x=1\x7f"
         "2\r",
         {"x=2"}}, // backspace
        {"bc\x01"
         "a\x05"
         "d\r",
         {"abcd"}},                   // Ctrl-A, Ctrl-E
        {"ab\x1b[H\x1b[3~\r", {"b"}}, // Home, Delete
        {"junk\x15ok\r", {"ok"}},     // Ctrl-U
        {"half\x03"
         "whole\r",
         {"^C", "whole"}},
        {"a\x04\r\x04", {"a", "^D"}},             // Ctrl-D ends only an empty line
        {"\xc3\xa4\xc3\xb6\x7f\r", {"\xc3\xa4"}}, // backspace takes a whole character
        {"\x1bx", {}},                            // an unknown escape is dropped
    };
    for (const Case& c : cases) {
        LineEditor editor;
        editor.begin(">>> ");
        EXPECT_EQ(type(editor, c.keys), c.lines) << c.keys;
    }
}

TEST(LineEditor, WalksTheHistoryAndRedrawsBehindThePrompt)
{
    LineEditor editor;
    editor.begin(">>> ");
    EXPECT_EQ(type(editor, "first\rsecond\r\x1b[A\x1b[A\r"),
              (std::vector<std::string>{"first", "second", "first"}));
    std::string echo;
    editor.feed('a', echo);
    editor.feed('b', echo);
    echo.clear();
    editor.feed('\x1b', echo);
    editor.feed('[', echo);
    editor.feed('D', echo);
    editor.feed('X', echo);
    EXPECT_EQ(echo, "\x1b[D\r>>> aXb\x1b[K\x1b[1D");
}

} // namespace
} // namespace dravo::ops
