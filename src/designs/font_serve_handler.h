#pragma once

#include "web/request_handler.h"

namespace dravo::designs {

/// "/font/NAME": fonts for the browser editor, without sign-in. NAME is a font of the
/// catalogue, another name of one (answered under the catalogue's name), or the id of a font
/// that a user uploaded. A catalogued font with a file is answered as that TrueType file and
/// one without as its family data {"family", "weight", "style"}, both for public caching; an
/// uploaded font as its bytes. Every other name, and every design that is no font, is 404.
class FontServeHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

} // namespace dravo::designs
