#include "edge_cue/edge_cue_relay.h"

#include <utility>

namespace brm::edge_cue {

// Waits for each hand-over request on the broadcast and triggers the cue with its edge and
// position, ending once a receive yields nothing.
boost::asio::awaitable<void> edge_cue_listener(base::BroadcastReceiver<runtime::EdgeCueRequest> receiver,
                                               SharedEdgeCue cue) {
  for (;;) {
    auto request = co_await receiver.recv();
    if (!request) co_return;
    cue->trigger(request->edge, request->position);
  }
}

}  // namespace brm::edge_cue
