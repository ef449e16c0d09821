#pragma once

#include "auth/user_pages.h"

namespace dravo::base {
class Registry;
}

namespace dravo::devices {

/// The base of the pages only an administrator may open: the caller needs a role record that
/// says exactly "Admin". Everybody else is turned away with `refuseRole`, and nothing changes.
class AdminRequestHandler : public auth::AccountPage {
protected:
    void get(const web::RouteArgs& args) override;
    bool prepare() override;
    /// Runs `prepare` as a POST's first step, with the signed-in user if there is one.
    bool preparePost(const web::RouteArgs& args);
};

/// "/deviceAdmin": binds a device to the label design its labels are made from. GET (`design`)
/// shows "deviceAdmin.html" with `main`, the configured device names as `interfaces` and the
/// users who may own a master (role "Admin", then "Device") as `users`. POST (`main`, `device`,
/// `user`) resets the device's master to exactly `main` and `deviceId`, owned by `user`, and
/// redirects to "/designlist". A device without an entry or a `master` is refused with 400 and
/// nothing is written.
class DeviceAdminHandler : public AdminRequestHandler {
public:
    DeviceAdminHandler() { templateName = "deviceAdmin.html"; }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;

private:
    /// The devices of the directory with their status, for the template.
    void listDevices();
};

/// "/deviceManagement": GET shows "deviceManagement.html" with each running device's name and
/// status as `devices`; POST (`device`, `op` "Start" or "Stop") hands the start or stop to the
/// device and redirects back at once. A start or stop that fails is answered 409 with the page
/// itself, which says why as `failure`. Anybody but an administrator gets 403 on POST.
class DeviceManagementHandler : public AdminRequestHandler {
public:
    DeviceManagementHandler() { templateName = "deviceManagement.html"; }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;

private:
    /// The devices of the directory with their status, for the template.
    void listDevices();
};

/// Enters the two pages under "device.DeviceAdminHandler" and "device.DeviceManagementHandler".
void registerDevicePages(base::Registry& registry);

} // namespace dravo::devices
