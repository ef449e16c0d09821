#include "shelf/registration.h"

#include "base/registry.h"
#include "shelf/binding_pages.h"
#include "shelf/registration_pages.h"
#include "shelf/station_pages.h"
#include "shelf/tag_service.h"
#include "shelf/test_concurrent.h"
#include "shelf/virtual_pages.h"

namespace dravo::shelf {

void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("esl.ListStationsHandler", handlerFactory<ListStationsHandler>());
    registry.add<HandlerFactory>("esl.AddStationHandler", handlerFactory<AddStationHandler>());
    registry.add<HandlerFactory>("esl.RegisterAuthorizedHandler",
                                 handlerFactory<RegisterAuthorizedHandler>());
    registry.add<HandlerFactory>("esl.ApplicationAuthorizedHandler",
                                 handlerFactory<ApplicationAuthorizedHandler>());
    registry.add<HandlerFactory>("esl.DeleteStationHandler",
                                 handlerFactory<DeleteStationHandler>());
    registry.add<HandlerFactory>("esl.AddBindingHandler", handlerFactory<AddBindingHandler>());
    registry.add<HandlerFactory>("esl.UnbindHandler", handlerFactory<UnbindHandler>());
    registry.add<HandlerFactory>("esl.ListProblemsHandler", handlerFactory<ListProblemsHandler>());
    registry.add<HandlerFactory>("esl.RetryHandler", handlerFactory<RetryHandler>());
    registry.add<HandlerFactory>("esl.AssignStationHandler",
                                 handlerFactory<AssignStationHandler>());
    registry.add<HandlerFactory>("esl.UnassignStationHandler",
                                 handlerFactory<UnassignStationHandler>());
    registry.add<HandlerFactory>("esl.MoveBindingHandler", handlerFactory<MoveBindingHandler>());
    registry.add<HandlerFactory>("esl.TestConcurrentHandler",
                                 handlerFactory<TestConcurrentHandler>());
    registry.add<HandlerFactory>("virtual.TagHandler", handlerFactory<TagHandler>());
    registry.add<HandlerFactory>("virtual.ListVirtualsHandler",
                                 handlerFactory<ListVirtualsHandler>());
    registry.add<HandlerFactory>("virtual.CreateVirtualTags", handlerFactory<CreateVirtualTags>());
    registry.add<HandlerFactory>("virtual.VirtualEslHandler", handlerFactory<VirtualEslHandler>());
}

} // namespace dravo::shelf
