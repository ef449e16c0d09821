#pragma once

#include "label/generator/production.h"
#include "web/base_request_handler.h"

#include <chrono>

namespace dravo::designs {

/// How long a try-out is kept: an access token's life and a little more, so that a page may
/// show what it tried as long as its token lets it work.
inline constexpr std::chrono::seconds kTryOutLifetime{3615};

/// "/try": keeps the label description posted as the body for a while and answers
/// {"url": "/show/KEY", "oauth": [access token, lifetime]}, the token acting for the
/// request's owner (the signed-in user or the visitor's temporary identity) with client "".
/// The entry is read back as the design "/show/KEY" and expires after `kTryOutLifetime`; an
/// empty body is answered 400 and keeps nothing.
class TryHandler : public web::BaseRequestHandler {
public:
    TryHandler() { cacheable = false; }

protected:
    void post(const web::RouteArgs& args) override;
};

/// "/show/KEY": the labels of the try-out KEY, one page of the design's grid drawn from the
/// design alone, as PDF. With `format=png` the first page as a PNG picture at `dpi` (default
/// 150, at most 600). 404 for a key that is not (or no longer) kept; a description that
/// cannot be drawn is answered 422 with its cause (`web::answerDesignFault`), and a failure of
/// the generator itself 500 with its report as plain text. With `record=N` the label shows
/// record N of the design's data file alone: the header "X-Record-Count" says how many records
/// the file holds and "X-Record" which one is drawn, the last for a number beyond them and 0
/// (the samples) for a file without records.
class ShowHandler : public web::BaseRequestHandler {
public:
    ShowHandler() { cacheable = false; }

protected:
    bool takesBody(std::string_view) const override { return false; }
    void get(const web::RouteArgs& args) override;

private:
    /// Draws `produce` with record `record` of the design's data file (0: none) and says in
    /// the answer's headers which record it drew.
    label::ProduceResult drawRecord(label::ProduceArgs& produce, int record);
};

/// The first page of `pdf` as PNG at `dpi` dots per inch. ValueError when the rasteriser
/// cannot open the document; HttpError 422 when the picture would have more than 100 million
/// pixels, which says so to the one who asked.
std::string pageAsPng(const std::string& pdf, int dpi);

} // namespace dravo::designs
