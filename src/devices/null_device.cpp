#include "devices/null_device.h"

#include "base/error.h"
#include "net/event_loop.h"

namespace dravo::devices {

void NullDevice::connectionLost()
{
    if (!active())
        return;
    if (!parms().find("reconnectDelay"))
        throw base::KeyError("reconnectDelay");
    scheduledReconnect_ = loop_.callLater(reconnectDelay(), [weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<NullDevice>(weak.lock()))
            self->connect();
    });
}

} // namespace dravo::devices
