#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dravo::pdf {

/// The first page of another PDF, taken in whole as vector graphics: its content and every
/// resource it uses (fonts, shadings, patterns, images, graphics states), ready to be written
/// into a document as one form XObject and drawn with "Do" at its natural size. Copies share
/// the same data; a document writes each distinct drawing once, however often it is drawn.
class Drawing {
public:
    /// Reads the page with qpdf. Throws ValueError for a damaged document or one without pages.
    static Drawing fromPdf(const std::string& pdf);

    /// The page's media box in points.
    double width() const;
    double height() const;

    struct Data;
    const Data& data() const { return *data_; }

private:
    explicit Drawing(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

/// The objects of a drawing, numbered from 0 among themselves; the document gives them its
/// own numbers when it writes them.
struct Drawing::Data {
    /// One object: its text with a place for every reference to another object of the
    /// drawing, and for a stream the stream's bytes as stored. A stream's `text` holds the
    /// entries of its dictionary without the brackets and without /Length, which the document
    /// writes.
    struct Object {
        std::string text;
        /// (offset in `text`, index of the object referred to), in order of offset.
        std::vector<std::pair<std::size_t, int>> refs;
        bool stream = false;
        std::string streamData;
    };
    /// The lower-left corner and size of the page's media box.
    double x = 0, y = 0, width = 0, height = 0;
    /// The page's content, uncompressed.
    std::string content;
    /// The page's resource dictionary, an object as those above.
    Object resources;
    std::vector<Object> objects;
    /// Digest of the source: equal drawings have equal keys.
    std::string key;
};

} // namespace dravo::pdf
