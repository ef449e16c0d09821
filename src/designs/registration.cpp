#include "designs/registration.h"

#include "base/registry.h"
#include "designs/assign_user.h"
#include "designs/design_list_producer.h"
#include "designs/design_lists.h"
#include "designs/design_moves.h"
#include "designs/edit_layout.h"
#include "designs/upload_handlers.h"
#include "web/request_handler.h"

namespace dravo::designs {

void registerHandlers(base::Registry& registry)
{
    using web::handlerFactory;
    registry.add("design.UploadHandler", handlerFactory<UploadHandler>());
    registry.add("design.eeUploadHandler", handlerFactory<EeUploadHandler>());
    registry.add("design.DesignListHandler", handlerFactory<DesignListHandler>());
    registry.add("design.TemplateListHandler", handlerFactory<TemplateListHandler>());
    registry.add("design.DeviceListHandler", handlerFactory<DeviceListHandler>());
    registry.add("design.DesignListJsonHandler", handlerFactory<DesignListJsonHandler>());
    registry.add("design.DesignListServiceHandler", handlerFactory<DesignListServiceHandler>());
    registry.add("design.CopyToMeHandler", handlerFactory<CopyToMeHandler>());
    registry.add("design.MoveDesignHandler", handlerFactory<MoveDesignHandler>());
    registry.add("design.RelayHandler", handlerFactory<RelayHandler>());
    registry.add("design.EditLayoutHandler", handlerFactory<EditLayoutHandler>());
    registry.add("assign.AssignUserHandler", handlerFactory<AssignUserHandler>());
}

} // namespace dravo::designs
