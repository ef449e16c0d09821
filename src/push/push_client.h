#pragma once

#include "base/json.h"

#include <string>

namespace dravo::push {

/// The push client tool: `url` (a ws:// or wss:// URL of the WebSocket push server) and one or
/// more topics. It offers the sub-protocol "DRAVOProtocol", subscribes to each topic in the
/// order given, one request each, and prints every broadcast as one line: the topic, a blank
/// and the data (a text as it stands, anything else as JSON). It runs until it is stopped
/// (exit code 0); a connection that fails or is lost is reported on standard error and ends the
/// tool with exit code 1. A bad command line prints the usage and ends with code 106.
int runPushClient(int argc, char** argv);

/// The request that subscribes to `topic`: {"type": "subscribe", "subscriptions": [topic]}.
std::string subscribeRequest(const std::string& topic);

/// The line printed for one broadcast, without its line end. ValueError for a message that is
/// no object with "topic" and "data".
std::string broadcastLine(const base::Json& message);

} // namespace dravo::push
