#pragma once

#include "devices/controllable_factory.h"

namespace dravo::devices {

/// A device with the life cycle of a network device and nothing behind it: it connects
/// nowhere, reports "Connected" from the start, and can be stopped and started like any other.
/// Useful to try the device pages and a master binding without equipment.
class NullDevice : public ControllableFactory {
public:
    using ControllableFactory::ControllableFactory;

    void begin() override { doConnect(); }
    /// Nothing ever loses a connection here; called anyway, it marks the device connected
    /// again after the entry's `reconnectDelay` (which must then be set), unless stopped.
    void connectionLost() override;
};

} // namespace dravo::devices
