// The hub session task of one window: holds the WebSocket to the hub, authenticates with the
// executor token, answers pings, reports its state, hands control messages and device
// requests to their handlers, writes the frames queued on the window's outbox, notices a
// silent hub and reconnects with back-off until stopped or until the hub ends the session.
#pragma once

#include <memory>
#include <string>

#include "app/remote/events.h"
#include "app/remote/remote.h"

namespace app::remote {

// "https://" becomes "wss://" (first occurrence), then "http://" becomes "ws://"; "/ws" appended.
std::string hub_endpoint(const std::string& hub);

// Starts the task on a thread of its own; it ends by itself (see above) and is waited for
// when the state goes.
void start_hub_session(const std::shared_ptr<Shared>& shared, const std::string& label,
                       std::shared_ptr<Outbox> outbox, std::shared_ptr<StopSignal> stop, EventSink events);

}  // namespace app::remote
