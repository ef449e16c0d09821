#include "devices/device_pages.h"

#include "auth/records.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "devices/device_directory.h"
#include "production/master_labels.h"
#include "records/design.h"
#include "store/model.h"
#include "store/query.h"
#include "web/router.h"

#include <fmt/format.h>

namespace dravo::devices {

namespace {

base::Logger& log()
{
    return base::logger("device");
}

} // namespace

void AdminRequestHandler::get(const web::RouteArgs& args)
{
    // `prepare` checks the role and sends a visitor to sign-in itself.
    begin(args);
    BaseRequestHandler::get(args);
}

bool AdminRequestHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    if (const std::optional<web::SignedInUser>& user = currentUser())
        userId = user->id;
    else
        userId.reset();
    if (!callerIsAdministrator()) {
        refuseRole("Admin");
        return false;
    }
    return true;
}

bool AdminRequestHandler::preparePost(const web::RouteArgs& args)
{
    begin(args);
    return prepare();
}

bool DeviceAdminHandler::prepare()
{
    if (!AdminRequestHandler::prepare())
        return false;
    base::Json names = base::Json::array();
    for (const auto& [name, entry] : config().at("interfaces.devices").members())
        names.items().push_back(name);
    template_values["interfaces"] = std::move(names);
    template_values["main"] = request().get("design");
    base::Json users = base::Json::object();
    for (const char* role : {"Admin", "Device"})
        for (const auth::License& license :
             store::Query<auth::License>(service<store::Database>()).filter("edition =", role)) {
            const std::string id = license.id.value_or(license.key_name.value_or(""));
            users[id] = base::JsonObject{{"id", id},
                                         {"email", license.email.value_or("")},
                                         {"edition", license.edition.value_or("")}};
        }
    template_values["users"] = std::move(users);
    return true;
}

void DeviceAdminHandler::post(const web::RouteArgs& args)
{
    if (!preparePost(args))
        return;
    // A device the form did not offer is the caller's mistake: said in words, not a server error.
    const std::string device = request().get("device");
    const base::Json* entry = config().at("interfaces.devices").find(device);
    if (!entry || !entry->isObject())
        throw web::HttpError(400, fmt::format("No device {} is configured", device));
    const base::Json* masterKey = entry->find("master");
    if (!masterKey || !masterKey->isText() || masterKey->text().empty())
        throw web::HttpError(400, fmt::format("The device {} has no master", device));
    const std::string& master = masterKey->text();

    auto& db = service<store::Database>();
    auto record = store::getByKeyName<records::Design>(db, master);
    if (!record) {
        record.emplace();
        record->key_name = master;
        record->id = master;
        record->code = "{}";
    }
    record->name = device;
    record->description = "Device Control";
    record->owner = request().get("user");
    record->status = "Master";
    store::put(db, *record);
    // The value set goes through the masters' owner, so that its cached copy, which the
    // production reads and writes back, is replaced with the record.
    service<production::MasterLabels>().masterReplace(
        master, base::JsonObject{{"main", request().get("main")}, {"deviceId", device}});
    response().redirect("/designlist");
}

bool DeviceManagementHandler::prepare()
{
    if (!AdminRequestHandler::prepare())
        return false;
    listDevices();
    return true;
}

void DeviceManagementHandler::listDevices()
{
    base::Json devices = base::Json::array();
    if (const auto* directory = services().find<DeviceDirectory>())
        for (const auto& [name, device] : directory->entries()) {
            const std::string_view status = statusText(device->deviceStatus());
            devices.items().push_back(base::JsonObject{
                {"name", name},
                {"status", std::string(status)},
                {"running", device->deviceStatus() != DeviceStatus::Stopped &&
                                device->deviceStatus() != DeviceStatus::Stopping}});
        }
    template_values["devices"] = std::move(devices);
}

void DeviceManagementHandler::post(const web::RouteArgs& args)
{
    if (!preparePost(args))
        return;
    const std::string name = request().get("device");
    const std::string op = request().get("op");
    const auto* directory = services().find<DeviceDirectory>();
    auto deviceNamed = [&] {
        std::shared_ptr<Device> device = directory ? directory->find(name) : nullptr;
        // A device the list did not offer is the caller's mistake, said in words.
        if (!device)
            throw web::HttpError(400, fmt::format("No device {} is configured.", name));
        return device;
    };
    if (op != "Stop" && op != "Start") {
        response().redirect("/deviceManagement");
        return;
    }
    std::shared_ptr<Device> device = deviceNamed();
    try {
        if (op == "Stop") {
            log().info("{}: Stopped by user", name);
            device->stopDevice();
        } else {
            log().info("{}: Started by user", name);
            device->startDevice();
        }
    } catch (const std::exception& e) {
        // A device that cannot start (its folder is missing, say) keeps its status; the page
        // says why beside the list instead of an error page.
        log().exception("{}: {} failed", name, op);
        cacheable = false;
        response().setStatus(409);
        listDevices();
        template_values["failure"] =
            base::JsonObject{{"device", name}, {"op", op}, {"reason", std::string(e.what())}};
        doGet();
        return;
    }
    response().redirect("/deviceManagement");
}

void registerDevicePages(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("device.DeviceAdminHandler", handlerFactory<DeviceAdminHandler>());
    registry.add<HandlerFactory>("device.DeviceManagementHandler",
                                 handlerFactory<DeviceManagementHandler>());
}

} // namespace dravo::devices
