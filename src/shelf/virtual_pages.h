#pragma once

#include "web/request_handler.h"
#include "web/user_request_handler.h"

namespace dravo::shelf {

/// "/listVirtuals": the signed-in user's virtual tags ("virtualesl.html", `virtualTags`). Never
/// from the page cache, which is shared between users.
class ListVirtualsHandler : public web::UserRequestHandler {
public:
    ListVirtualsHandler()
    {
        templateName = "virtualesl.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
};

/// "/createVirtualTags" (`count`, `xSize`, `ySize`, `levels`): makes `count` virtual tags of
/// the signed-in user, each with tag id "QLX1" and colours "GRAY", then goes to
/// "/listVirtuals". All four must be whole numbers and `count` at most `maxCount`; anything
/// else is refused with 400 before a tag is stored.
class CreateVirtualTags : public web::UserRequestHandler {
public:
    static constexpr std::int64_t maxCount = 1000;

protected:
    bool prepare() override;
};

/// "/virtualesl/USER/ADDRESS": always the default tag picture, whatever the two parts say.
class VirtualEslHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

} // namespace dravo::shelf
