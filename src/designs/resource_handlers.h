#pragma once

#include "web/base_request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::designs {

/// "/deletedesign?id=": the owner's delete. The record gets `status` "Deleted" and loses its
/// blob, the removal is announced on its folder channel, and for a folder the task
/// "/deleteChilds" deletes what lies below it. Needs the owner (the signed-in user or the
/// visitor's temporary identity) or a signed-in Admin: else 403; 404 for an unknown id.
/// Answers the change message as JSON.
class DeleteDesignHandler : public web::BaseRequestHandler {
public:
    DeleteDesignHandler() { cacheable = false; }

protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override { get(args); }
};

/// The internal task "/deleteChilds?id=": deletes, as the owner's delete does, every record
/// directly in folder `id`, and queues itself for each folder among them.
class ProcessDeleteChilds : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// POST "/renamedesign" (`id`, `name`, `description`): gives a record a new name and, when
/// `description` is sent, a new description. Same rights and answers as "/deletedesign".
class RenameDesignHandler : public web::BaseRequestHandler {
public:
    RenameDesignHandler() { cacheable = false; }

protected:
    void post(const web::RouteArgs& args) override;
};

/// POST "/createFolder" (`id`, `name`, `parent`): makes a folder under the id that the page
/// chose (a new UUID when it sent none), at the top level or in `parent`. It belongs to the
/// owner of `parent`, else to the acting user, or, for a signed-in Admin working on another
/// user's list, to that user (`forUser`). An id that is taken is 409; a parent that is no
/// folder 404, a foreign one 403. Answers the change message as JSON.
class CreateFolderHandler : public web::BaseRequestHandler {
public:
    CreateFolderHandler() { cacheable = false; }

protected:
    void post(const web::RouteArgs& args) override;
};

} // namespace dravo::designs
