/*
 * Binds the dotted route names of the design handlers to factories that create them. Each entry
 * pairs a string with a handlerFactory instance for one class, and a few groups add themselves
 * through functions of their own that receive the same registry. The handlers shown set their
 * flags, such as cacheable, in their constructors, so no options are passed here. The include list
 * follows from this, as a factory needs the full definition of the class it creates.
 */
#include "designs/registration.h"

#include "base/registry.h"
#include "designs/assign_user.h"
#include "designs/content_handlers.h"
#include "designs/convert_handler.h"
#include "designs/create_design.h"
#include "designs/data_parser_handler.h"
#include "designs/design_handler.h"
#include "designs/design_list_producer.h"
#include "designs/design_lists.h"
#include "designs/design_moves.h"
#include "designs/edit_layout.h"
#include "designs/editor_commands.h"
#include "designs/folder_list_handlers.h"
#include "designs/font_serve_handler.h"
#include "designs/package_handlers.h"
#include "designs/preview_handlers.h"
#include "designs/resource_handlers.h"
#include "designs/try_handlers.h"
#include "designs/upload_error_handler.h"
#include "designs/upload_handlers.h"
#include "designs/xls_handlers.h"
#include "web/request_handler.h"

namespace dravo::designs {

// Every direct entry has the same type, HandlerFactory, whatever class it creates. A name paired
// with the wrong class therefore still compiles, and the mistake shows only when the route is
// used.
void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("design.DesignHandler", handlerFactory<DesignHandler>());
    registry.add<HandlerFactory>("design.DesignJsonHandler", handlerFactory<DesignJsonHandler>());
    registry.add<HandlerFactory>("design.DesignBlobHandler", handlerFactory<DesignBlobHandler>());
    registry.add<HandlerFactory>("design.CacheGetHandler", handlerFactory<CacheGetHandler>());
    // The next two entries belong together: deleting a folder marks just the folder and queues
    // "/deleteChilds", and ProcessDeleteChilds does the rest. Without the second, the contents of
    // a deleted folder would stay undeleted.
    registry.add<HandlerFactory>("design.DeleteDesignHandler",
                                 handlerFactory<DeleteDesignHandler>());
    registry.add<HandlerFactory>("design.ProcessDeleteChilds",
                                 handlerFactory<ProcessDeleteChilds>());
    registry.add<HandlerFactory>("design.RenameDesignHandler",
                                 handlerFactory<RenameDesignHandler>());
    registry.add<HandlerFactory>("design.CreateFolderHandler",
                                 handlerFactory<CreateFolderHandler>());
    // The list handlers have names that differ by one word: DesignListJson2Handler and
    // DesignListJson2Service here, DesignListJsonHandler and DesignListServiceHandler further
    // down. Compare string and class as a pair when changing one.
    registry.add<HandlerFactory>("design.DesignListJson2Handler",
                                 handlerFactory<DesignListJson2Handler>());
    registry.add<HandlerFactory>("design.DesignListJson2Service",
                                 handlerFactory<DesignListJson2Service>());
    registry.add<HandlerFactory>("design.UploadErrorHandler", handlerFactory<UploadErrorHandler>());
    registry.add<HandlerFactory>("fontserve.FontServeHandler", handlerFactory<FontServeHandler>());
    // These four calls hand over the registry instead of naming a class, so the route names they
    // add have to be looked up in their own sources.
    registerDataParserHandler(registry);
    registerEditorCommandsHandler(registry);
    registerXlsHandlers(registry);
    registerConvertHandler(registry);
    registry.add<HandlerFactory>("design.UploadHandler", handlerFactory<UploadHandler>());
    // The string is the key and need not match the class: this one starts with a small "ee", the
    // class with "Ee". Renaming a class leaves its route name as it is.
    registry.add<HandlerFactory>("design.eeUploadHandler", handlerFactory<EeUploadHandler>());
    registry.add<HandlerFactory>("design.DesignListHandler", handlerFactory<DesignListHandler>());
    registry.add<HandlerFactory>("design.TemplateListHandler",
                                 handlerFactory<TemplateListHandler>());
    registry.add<HandlerFactory>("design.DeviceListHandler", handlerFactory<DeviceListHandler>());
    registry.add<HandlerFactory>("design.DesignListJsonHandler",
                                 handlerFactory<DesignListJsonHandler>());
    registry.add<HandlerFactory>("design.DesignListServiceHandler",
                                 handlerFactory<DesignListServiceHandler>());
    registry.add<HandlerFactory>("design.CopyToMeHandler", handlerFactory<CopyToMeHandler>());
    registry.add<HandlerFactory>("design.MoveDesignHandler", handlerFactory<MoveDesignHandler>());
    registry.add<HandlerFactory>("design.RelayHandler", handlerFactory<RelayHandler>());
    registry.add<HandlerFactory>("design.EditLayoutHandler", handlerFactory<EditLayoutHandler>());
    registry.add<HandlerFactory>("assign.AssignUserHandler", handlerFactory<AssignUserHandler>());
    registry.add<HandlerFactory>("tryhandler.TryHandler", handlerFactory<TryHandler>());
    registry.add<HandlerFactory>("tryhandler.ShowHandler", handlerFactory<ShowHandler>());
    // This entry does not depend on a provider of print jobs. The handler looks JobPictures up on
    // each `jobId` request and answers 404 when there is none, while `designId` requests go on
    // working.
    registry.add<HandlerFactory>("preview.ImgPreviewHandler", handlerFactory<ImgPreviewHandler>());
    registry.add<HandlerFactory>("preview.Preview2Handler", handlerFactory<Preview2Handler>());
    registry.add<HandlerFactory>("trycreate.CreateDesignHandler",
                                 handlerFactory<CreateDesignHandler>());
    registry.add<HandlerFactory>("package.PackageHandler", handlerFactory<PackageHandler>());
    // ImportHandler queues "/processImport" and ProcessImportHandler carries it out, so the two
    // are needed together: with the first alone, packages would be checked and queued but not
    // imported.
    registry.add<HandlerFactory>("package.ImportHandler", handlerFactory<ImportHandler>());
    registry.add<HandlerFactory>("package.ProcessImportHandler",
                                 handlerFactory<ProcessImportHandler>());
    // Its class sits beside the package handlers, yet its route name begins with "design", so a
    // search for "package." misses it.
    registry.add<HandlerFactory>("design.ImportServiceHandler",
                                 handlerFactory<ImportServiceHandler>());
}

} // namespace dravo::designs
