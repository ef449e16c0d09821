/*
 * Decodes a run-length coded black-and-white picture and throws at the first departure from the
 * format. Reader hands out bytes and puts its offset in each error; readRow expands one row, and
 * decodePrbuf handles the header, the repeat groups and the final reordering. Rows are coded
 * bottom to top and pixels right to left, and they stay in that order until the picture is
 * complete.
 */
#include "support/prbuf.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace dravo::testing {

namespace {

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool atEnd() const { return at_ == s_.size(); }
    std::size_t offset() const { return at_; }
    unsigned peek() const
    {
        need(1);
        return static_cast<unsigned char>(s_[at_]);
    }
    unsigned next()
    {
        const unsigned v = peek();
        ++at_;
        return v;
    }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("PRBUF at offset " + std::to_string(at_) + ": " + what);
    }

private:
    void need(std::size_t n) const
    {
        // `at_` never passes the size, so this subtraction cannot wrap.
        if (s_.size() - at_ < n)
            fail("the stream ends early");
    }
    std::string_view s_;
    std::size_t at_ = 0;
};

// One row's pixels in coding order (right to left).
std::vector<std::uint16_t> readRow(Reader& in, int width)
{
    std::vector<std::uint16_t> row;
    if (width == 0)
        return row;
    // Bytes from 128 up open a repeat group, so a row's first run has to stay below that to be
    // told apart.
    if (in.peek() > 127)
        in.fail("a row begins above 127");
    bool white = true;
    while (true) {
        // Runs alternate from white and may be zero: 200 white pixels can be coded 127, 0, 73, and
        // a black row of 8 is 0, 8, 0.
        const unsigned run = in.next();
        row.insert(row.end(), run, white ? 255 : 0);
        if (row.size() > static_cast<std::size_t>(width))
            in.fail("runs past the row's width");
        // A row filled by a black run is not finished yet; a closing white run, even of length
        // zero, must follow.
        if (white && row.size() == static_cast<std::size_t>(width))
            return row;
        white = !white;
    }
}

} // namespace

image::PixelValues decodePrbuf(std::string_view stream)
{
    Reader in(stream);
    if (in.next() != '@' || in.next() != 2)
        in.fail("no PRBUF header");
    image::PixelValues picture;
    picture.width = static_cast<int>(in.next() << 8);
    picture.width |= static_cast<int>(in.next());
    picture.height = static_cast<int>(in.next() << 8);
    picture.height |= static_cast<int>(in.next());
    std::vector<std::vector<std::uint16_t>> bottomUp;
    while (bottomUp.size() < static_cast<std::size_t>(picture.height)) {
        unsigned rows = 1;
        const bool group = in.peek() >= 128;
        if (group) {
            const unsigned marker = in.next();
            if (marker == 0xFF)
                in.fail("0xFF is no repeat marker");
            // Marker 254 means 2 rows and 128 means 128; 0xFF would mean a single row, which needs
            // no group.
            rows = 256 - marker;
        }
        const auto row = readRow(in, picture.width);
        if (group && in.next() != 256 - rows)
            in.fail("a group is not closed by its marker");
        bottomUp.insert(bottomUp.end(), rows, row);
    }
    // The last group can overshoot the height, as the loop tests it only between groups.
    if (bottomUp.size() != static_cast<std::size_t>(picture.height))
        in.fail("more rows than the header says");
    if (!in.atEnd())
        in.fail("bytes after the last row");
    for (auto row = bottomUp.rbegin(); row != bottomUp.rend(); ++row)
        picture.values.insert(picture.values.end(), row->rbegin(), row->rend());
    return picture;
}

} // namespace dravo::testing
