#include "app/route_tables.h"

#include "base/registry.h"

namespace dravo::app {

namespace {

// What a row takes as its body; rows without one take forms (web::BodyClass::Form).
constexpr web::BodyClass Message = web::BodyClass::Message;
constexpr web::BodyClass Data = web::BodyClass::Data;
constexpr web::BodyClass Upload = web::BodyClass::Upload;
constexpr web::BodyClass Form = web::BodyClass::Form;

// Rows that change something on a GET as well, or act for whoever reaches them: a browser
// page of another site is refused on every method (web::Effect).
constexpr web::Effect ActsOnGet = web::Effect::ChangesOnGet;

} // namespace

// The patterns are matched against the whole decoded path. Points in them are not escaped
// unless shown: "/(.*).md" and "/([^/]*).html" take any character before the suffix, so that
// /ahtml is a page. Rows that named handlers which do not exist ("/dform", "/dformupd",
// "/ptest", "/createFromData") are left out, so those paths are simply not found; the loader
// leaves out the rows below whose handler this program does not have, and names them at start.

const RouteTable& mainRoutes()
{
    static const RouteTable table{
        .preMapping =
            {
                {"/([^/]*).html", "base.PageHandler"},
                {"/([^/]*)/([^/\\.]*).html", "base.LanguagePageHandler"},
                {"/init", "jobqueue.InitHandler"},
            },
        .mapping =
            {
                {"/", "base.MainHandler"},
                {"/login", "login.LoginHandler"},
                {"/profile", "login.LoginHandler"},
                {"/logout", "login.LogoutHandler"},
                {"/changeAccount", "login.ChangeAccountHandler"},
                {"/unsubscribeEmails/(.*)", "login.UnsubscribeEmailsHandler"},
                {"/job", "job.JobHandler", Data},
                {"/jobbase", "jobqueue.JobBaseHandler"},
                {"/joblist2", "jobqueue.JobList2Handler"},
                {"/joblist2service", "jobqueue.JobList2Service"},
                {"/joblistToken", "jobqueue.JobListTokenHandler"},
                {"/jobqueue", "jobqueue.JobQueueHandler"},
                {"/jobtarget", "job.JobTargetHandler"},
                {"/printdata", "job.PrintDataHandler", Data},
                {"/submit", "jobqueue.SubmitJobHandler", Data},
                {"/assignJob", "jobqueue.AssignJobHandler", Data},
                {"/newjob", "jobqueue.NewJobHandler", Data, ActsOnGet},
                {"/updjob", "jobqueue.UpdJobHandler"},
                {"/updjobservice", "jobqueue.UpdJobService"},
                {"/deleteJobs", "jobqueue.DeleteJobsHandler", Form, ActsOnGet},
                {"/getEslToken", "jobqueue.GetEslTokenHandler"},
                {"/printerJobList", "jobqueue.PrinterJobListHandler"},
                {"/getFirstESL", "jobqueue.GetFirstESLHandler"},
                {"/eslJobList", "jobqueue.EslJobListHandler"},
                {"/design", "design.DesignHandler", Data},
                {"/designjson", "design.DesignJsonHandler", Data},
                {"/designlist", "design.DesignListHandler"},
                {"/designlistservice", "design.DesignListServiceHandler"},
                {"/importService", "design.ImportServiceHandler", Upload},
                {"/templatelist", "design.TemplateListHandler"},
                {"/devicelist", "design.DeviceListHandler"},
                {"/designlistjson", "design.DesignListJsonHandler"},
                {"/designlistjson2", "design.DesignListJson2Handler"},
                {"/designlistjson2service", "design.DesignListJson2Service"},
                {"/deletedesign", "design.DeleteDesignHandler", Form, ActsOnGet},
                {"/createDesign", "trycreate.CreateDesignHandler", Data},
                {"/renamedesign", "design.RenameDesignHandler"},
                {"/createFolder", "design.CreateFolderHandler"},
                {"/movedesign", "design.MoveDesignHandler"},
                {"/designBlob/(.*)", "design.DesignBlobHandler", Upload},
                {"/cacheGet", "design.CacheGetHandler", Data},
                {"/schemeUpdate", "design.SchemeUpdateHandler", Data},
                {"/relay", "design.RelayHandler", Data},
                {"/copyToMe", "design.CopyToMeHandler", Data},
                {"/editLayout", "design.EditLayoutHandler", Data},
                {"/vform", "vform.VformHandler", Data},
                {"/produceLabel", "vform.ProduceLabelHandler", Data},
                {"/printLabel", "vform.PrintLabelHandler", Data},
                {"/vformjson", "vform.VformJsonHandler", Data},
                {"/masterLabel", "vform.MasterLabelHandler", Data},
                {"/storeMaster", "vform.StoreMasterHandler", Data},
                {"/visionControl", "vform.VisionControlHandler"},
                {"/visionStatus", "vform.VisionStatusHandler"},
                {"/visionNotify", "vform.VisionNotifyHandler", Message},
                {"/dataParser", "dataparser.DataParserHandler", Data},
                {"/try", "tryhandler.TryHandler", Data},
                {"/labeleditorcommands", "tryhandler.LabelEditorCommandsHandler", Data},
                {"/show/(.*)", "tryhandler.ShowHandler", Data},
                {"/formdata", "form.FormHandler", Data},
                {"/blob/(.*)/(.*)", "base.Blob2Handler"},
                {"/blob/(.*)", "base.BlobHandler"},
                {"/init1", "auth.TestInitHandler"},
                {"/reorg", "reorg.ReorgHandler"},
                {"/preview", "preview.PreviewHandler", Data},
                {"/imgpreview", "preview.ImgPreviewHandler", Data},
                {"/gallery", "gallery.GalleryRequestHandler", Upload},
                {"/galleryedit", "gallery.GalleryEditRequestHandler", Upload},
                {"/upload", "design.UploadHandler", Upload},
                {"/uploadError", "design.UploadErrorHandler"},
                {"/authorize", "webservice.AuthorizeAppHandler"},
                {"/application", "webservice.ApplicationManagementHandler"},
                {"/token", "webservice.TokenManagementHandler"},
                {"/auth", "webservice.TokenRequestHandler"},
                {"/assignToken", "webservice.AssignTokenHandler"},
                {"/pushCode", "webservice.PushCodeHandler"},
                {"/integration", "webservice.IntegrationHandler"},
                {"/servicetest", "webservice.ServiceTestHandler"},
                {"/describeSystem", "webservice.DescribeSystemHandler"},
                {"/createApplication", "webservice.CreateApplicationServiceHandler"},
                {"/getUser", "webservice.GetUserServiceHandler"},
                {"/accessTokenLogin", "webservice.AccessTokenLoginHandler"},
                {"/signalLogin", "webservice.SignalLogin"},
                {"/selectLanguage", "base.SelectLanguageHandler"},
                {"/pull", "pull.PullHandler"},
                {"/package", "package.PackageHandler", Upload},
                {"/import", "package.ImportHandler", Upload},
                {"/uploadtest", "upload.UploadHandler", Upload},
                {"/debug", "debug.DebugHandler"},
                {"/connect", "connect.OpenIDConnectLoginHandler"},
                {"/connectOut", "connect.OpenIDConnectLogoutHandler"},
                {"/connectBack", "connect.OpenIDConnectBackHandler"},
                {"/loginDone", "connect.OpenIDBackHandler"},
                {"/signon", "signon.SignonRequestHandler"},
                {"/singleUserSignon", "signon.SingleUserSignonHandler"},
                {"/signon2", "signon.Signon2RequestHandler"},
                {"/eeupload/(.*)", "design.eeUploadHandler", Upload},
                {"/dataProvisioning", "provisioning.DataProvisioningHandler", Data},
                {"/deviceAdmin", "device.DeviceAdminHandler"},
                {"/deviceManagement", "device.DeviceManagementHandler"},
                {"/robots.txt", "base.RobotsTxtHandler"},
                {"/sidebar/(.*)", "base.SidebarHandler"},
                {"/wiki/(.*)", "wiki.WikiDisplayHandler"},
                {"/wikiedit", "wiki.WikiEditHandler", Data},
                {"/wikidelete", "wiki.WikiDeleteHandler"},
                {"/wikigraph", "wiki.WikiGraphHandler", Data},
                {"/wikiExport", "wiki.WikiExportHandler"},
                {"/wikiImport", "wiki.WikiImportHandler", Upload},
                {"/font/(.*)", "fontserve.FontServeHandler"},
                {"/cached/(.*)", "vform.CachedHandler"},
                {"/xls", "xlsedit.XlsHandler", Data},
                {"/xlsWrite", "xlsedit.XlsWriteHandler", Data},
                {"/xlsedit", "xlsedit.XlsEditHandler", Data},
                {"/assignUser", "assign.AssignUserHandler"},
                {"/printerList", "printer.PrinterListHandler"},
                {"/assignPrinter", "printer.AssignPrinterHandler"},
                {"/unassignPrinter", "printer.UnassignPrinterHandler"},
                {"/printers", "printer.PrintersHandler"},
                {"/deletePrinter", "printer.DeletePrinterHandler", Form, ActsOnGet},
                {"/groupList", "group.GroupListHandler"},
                {"/showGroupList", "group.ShowGroupListHandler"},
                {"/group", "group.GroupHandler"},
                {"/deleteGroup", "group.DeleteGroupHandler"},
                {"/addGroupMember", "group.AddMemberHandler"},
                {"/removeGroupMember", "group.RemoveMemberHandler"},
                {"/routeList", "group.RouteListHandler"},
                {"/route", "group.RouteHandler"},
                {"/deleteRoute", "group.DeleteRouteHandler"},
                {"/log", "log.LogHandler", Message},
                {"/listStations", "esl.ListStationsHandler"},
                {"/addStation", "esl.AddStationHandler"},
                {"/deleteStation", "esl.DeleteStationHandler", Form, ActsOnGet},
                {"/addBinding", "esl.AddBindingHandler", Form, ActsOnGet},
                {"/unbind", "esl.UnbindHandler", Form, ActsOnGet},
                {"/retry", "esl.RetryHandler", Form, ActsOnGet},
                {"/registerAuthorized", "esl.RegisterAuthorizedHandler"},
                {"/applicationAuthorized", "esl.ApplicationAuthorizedHandler"},
                {"/listProblems", "esl.ListProblemsHandler"},
                {"/assignStation", "esl.AssignStationHandler"},
                {"/unassignStation", "esl.UnassignStationHandler"},
                {"/testConcurrent", "esl.TestConcurrentHandler"},
                {"/tag/(.*)/(.*)", "virtual.TagHandler", Upload},
                {"/tag/(.*)", "virtual.TagHandler", Upload},
                {"/virtualesl/(.*)/(.*)", "virtual.VirtualEslHandler"},
                {"/listVirtuals", "virtual.ListVirtualsHandler"},
                {"/createVirtualTags", "virtual.CreateVirtualTags", Form, ActsOnGet},
                {"/splitMail", "splitmail.SplitMailHandler", Data},
                {"/statistic", "statistic.StatisticHandler"},
                {"/executeInit", "init.ExecuteInitHandler", Form, ActsOnGet},
                {"/verifyScripts", "testcomp.VerifyScriptsHandler"},
                {"/registerPrinter", "printer.RegisterPrinterHandler"},
            },
        .backendMapping =
            {
                {"/_ah/start", "backend.StartHandler"},
                {"/produce", "jobqueue.ProduceHandler", Data},
                {"/deleteChilds", "design.ProcessDeleteChilds"},
                {"/preview2", "preview.Preview2Handler", Data},
                {"/processImport", "package.ProcessImportHandler", Upload},
                {"/reorg2", "reorg.Reorg2Handler"},
                {"/statistic2", "statistic.Statistic2Handler"},
                {"/moveBinding", "esl.MoveBindingHandler"},
                {"/splitMail2", "splitmail.SplitMail2Handler", Data},
                {"/verifyScripts2", "testcomp.VerifyScripts2Handler"},
            },
        .postMapping =
            {
                {"/de", "base.MainHandler"},
                {"/de/", "base.MainHandler"},
                {"/en", "base.MainHandler"},
                {"/en/", "base.MainHandler"},
                {"/cn", "base.MainHandler"},
                {"/cn/", "base.MainHandler"},
                {"/(.*).md", "base.MdHandler"},
            },
    };
    return table;
}

const RouteTable& standaloneRoutes()
{
    static const RouteTable table{
        .mapping =
            {
                {"/userlist", "standalone.userlist.UserListRequestHandler"},
                {"/useredit", "standalone.userlist.UserEditRequestHandler"},
                {"/useredit2", "standalone.userlist.UserEditHandler"},
                {"/userdelete", "standalone.userlist.UserDeleteRequestHandler"},
                {"/userdelete2", "standalone.userlist.UserDeleteHandler"},
                {"/restart", "standalone.restart.RestartHandler"},
            },
    };
    return table;
}

const RouteTable& colocationRoutes()
{
    static const RouteTable table{
        .mapping =
            {
                {"/blobReorg", "standalone.qlxblob.BlobReorgHandler"},
                {"/tempReorg", "standalone.tempreorg.TempReorgHandler"},
                {"/backup2", "standalone.backup2.Backup2RequestHandler", Form, ActsOnGet},
                {"/backup3", "standalone.backup2.Backup3RequestHandler"},
                {"/wampPublish", "standalone.qlxpubsub.WampPublishHandler"},
                {"/logView", "standalone.logviewer.LogViewHandler"},
                {"/configView", "standalone.logviewer.ConfigViewHandler"},
                {"/sortedConfigView", "standalone.logviewer.SortedConfigViewHandler"},
                {"/convert", "standalone.convert.ConvertHandler", Upload},
            },
    };
    return table;
}

const RouteTable& browserRoutes()
{
    static const RouteTable table{
        .mapping =
            {
                {"/exit", "standalone.browser.ExitHandler", Form, ActsOnGet},
                {"/logView", "standalone.logviewer.LogViewHandler"},
            },
    };
    return table;
}

const RouteTable& embeddedBrowserRoutes()
{
    static const RouteTable table{
        .mapping =
            {
                {"/exit", "standalone.browser2.ExitHandler", Form, ActsOnGet},
                {"/logView", "standalone.logviewer.LogViewHandler"},
            },
    };
    return table;
}

const RouteTable& backupRoutes()
{
    static const RouteTable table{
        .mapping = {{"/backup", "standalone.backup.BackupRequestHandler"}},
    };
    return table;
}

void registerRouteTables(base::Registry& registry)
{
    registry.add<RouteTableSource>("main.MainRoutes", &mainRoutes);
    registry.add<RouteTableSource>("standalone.routes.StandaloneRoutes", &standaloneRoutes);
    registry.add<RouteTableSource>("standalone.routes.ColocationRoutes", &colocationRoutes);
    registry.add<RouteTableSource>("standalone.browser.BrowserRoutes", &browserRoutes);
    registry.add<RouteTableSource>("standalone.browser2.BrowserRoutes", &embeddedBrowserRoutes);
    registry.add<RouteTableSource>("standalone.backup.BackupRoutes", &backupRoutes);
}

} // namespace dravo::app
