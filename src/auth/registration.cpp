#include "auth/registration.h"

#include "auth/sign_in_handlers.h"
#include "auth/signon_handlers.h"
#include "auth/user_pages.h"
#include "auth/webservice_handlers.h"
#include "base/registry.h"

namespace dravo::auth {

void registerHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("login.LoginHandler", handlerFactory<LoginHandler>());
    registry.add<HandlerFactory>("login.LogoutHandler", handlerFactory<LogoutHandler>());
    registry.add<HandlerFactory>("connect.OpenIDConnectLoginHandler",
                                 handlerFactory<OpenIDConnectLoginHandler>());
    registry.add<HandlerFactory>("connect.OpenIDConnectLogoutHandler",
                                 handlerFactory<LogoutHandler>());
    registry.add<HandlerFactory>("connect.OpenIDConnectBackHandler",
                                 handlerFactory<OpenIDConnectBackHandler>());
    registry.add<HandlerFactory>("signon.SignonRequestHandler",
                                 handlerFactory<SignonRequestHandler>());
    registry.add<HandlerFactory>("signon.Signon2RequestHandler",
                                 handlerFactory<Signon2RequestHandler>());
    registry.add<HandlerFactory>("signon.SingleUserSignonHandler",
                                 handlerFactory<SingleUserSignonHandler>());
    // No shipped route leads here; an installation whose sign-in runs in another process
    // gives it one.
    registry.add<HandlerFactory>("signon.UserInfoRequestHandler",
                                 handlerFactory<UserInfoRequestHandler>());
    registry.add<HandlerFactory>("webservice.AuthorizeAppHandler",
                                 handlerFactory<AuthorizeAppHandler>());
    registry.add<HandlerFactory>("webservice.TokenRequestHandler",
                                 handlerFactory<TokenRequestHandler>());
    registry.add<HandlerFactory>("webservice.CreateApplicationServiceHandler",
                                 handlerFactory<CreateApplicationServiceHandler>());
    registry.add<HandlerFactory>("webservice.DescribeSystemHandler",
                                 handlerFactory<DescribeSystemHandler>());
    registry.add<HandlerFactory>("standalone.userlist.UserListRequestHandler",
                                 handlerFactory<UserListRequestHandler>());
    registry.add<HandlerFactory>("standalone.userlist.UserEditRequestHandler",
                                 handlerFactory<UserEditRequestHandler>());
    registry.add<HandlerFactory>("standalone.userlist.UserEditHandler",
                                 handlerFactory<UserEditHandler>());
    registry.add<HandlerFactory>("standalone.userlist.UserDeleteRequestHandler",
                                 handlerFactory<UserDeleteRequestHandler>());
    registry.add<HandlerFactory>("standalone.userlist.UserDeleteHandler",
                                 handlerFactory<UserDeleteHandler>());
}

} // namespace dravo::auth
