#pragma once

#include "base/json.h"

#include <string>

namespace dravo::push {

/// A server that delivers push messages to its subscribers. `dispatch` is called only on the
/// event loop thread, where the server keeps its state without locks; it must not block.
class PushServer {
public:
    virtual ~PushServer() = default;
    virtual void dispatch(const std::string& topic, const base::Json& msg) = 0;
};

} // namespace dravo::push
