// A connected PC as the runtime sees one: its queues, whose receiving ends the test reads.
#pragma once

#include "network/runtime/runtime_state.h"

namespace brm::input::fakes {

struct FakeConnection {
  base::Channel<secure::WireMessage> input = base::channel<secure::WireMessage>(runtime::kInputQueueCapacity);
  base::Channel<secure::WireMessage> data = base::channel<secure::WireMessage>(runtime::kDataQueueCapacity);
  base::Channel<secure::WireMessage> urgent = base::channel<secure::WireMessage>(runtime::kUrgentQueueCapacity);
  base::Channel<runtime::ReleaseSignal> release = base::channel<runtime::ReleaseSignal>(runtime::kReleaseQueueCapacity);

  // What goes into RuntimeState::connected.
  runtime::ConnectedPeer peer() const {
    return runtime::ConnectedPeer{"brm_peer", "Tower", {}, input.sender, data.sender, urgent.sender, release.sender,
                                  runtime::Ipv4Address::from_octets(10, 0, 0, 2)};
  }
};

}  // namespace brm::input::fakes
