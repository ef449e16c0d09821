#include "designs/registration.h"

#include "base/registry.h"
#include "designs/content_handlers.h"
#include "designs/data_parser_handler.h"
#include "designs/design_handler.h"
#include "designs/folder_list_handlers.h"
#include "designs/font_serve_handler.h"
#include "designs/resource_handlers.h"
#include "designs/upload_error_handler.h"
#include "designs/xls_handlers.h"
#include "web/request_handler.h"

namespace dravo::designs {

void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("design.DesignHandler", handlerFactory<DesignHandler>());
    registry.add<HandlerFactory>("design.DesignJsonHandler", handlerFactory<DesignJsonHandler>());
    registry.add<HandlerFactory>("design.DesignBlobHandler", handlerFactory<DesignBlobHandler>());
    registry.add<HandlerFactory>("design.CacheGetHandler", handlerFactory<CacheGetHandler>());
    registry.add<HandlerFactory>("design.DeleteDesignHandler",
                                 handlerFactory<DeleteDesignHandler>());
    registry.add<HandlerFactory>("design.ProcessDeleteChilds",
                                 handlerFactory<ProcessDeleteChilds>());
    registry.add<HandlerFactory>("design.RenameDesignHandler",
                                 handlerFactory<RenameDesignHandler>());
    registry.add<HandlerFactory>("design.CreateFolderHandler",
                                 handlerFactory<CreateFolderHandler>());
    registry.add<HandlerFactory>("design.DesignListJson2Handler",
                                 handlerFactory<DesignListJson2Handler>());
    registry.add<HandlerFactory>("design.DesignListJson2Service",
                                 handlerFactory<DesignListJson2Service>());
    registry.add<HandlerFactory>("design.UploadErrorHandler", handlerFactory<UploadErrorHandler>());
    registry.add<HandlerFactory>("fontserve.FontServeHandler", handlerFactory<FontServeHandler>());
    registerDataParserHandler(registry);
    registerXlsHandlers(registry);
}

} // namespace dravo::designs
