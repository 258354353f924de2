// The task that turns the runtime's hand-over requests into edge cues.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/broadcast.h"
#include "edge_cue/edge_cue.h"
#include "network/runtime/runtime_events.h"

namespace brm::edge_cue {

// Triggers one cue per request. Ends for good when a receive fails (the broadcast closed, or more than
// its capacity of requests came before this task ran): hand-over cues then stay off until the next
// start; the preview calls the cue directly and is not affected.
boost::asio::awaitable<void> edge_cue_listener(base::BroadcastReceiver<runtime::EdgeCueRequest> receiver,
                                               SharedEdgeCue cue);

}  // namespace brm::edge_cue
