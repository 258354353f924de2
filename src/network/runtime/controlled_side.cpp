#include "network/runtime/controlled_side.h"

namespace brm::runtime {

ControlledSide::ControlledSide(const std::array<std::uint8_t, 32>& source) : source_(source) {}

InputOutcome ControlledSide::apply_input(const secure::WireMessage&, base::Clock::duration) {
  return {InputOutcome::Kind::Failed};
}

bool ControlledSide::apply_return() { return true; }

void ControlledSide::release_all() {}

std::expected<SharedRemoteClipboardText, secure::ConnectionError> ControlledSide::receive_clipboard(
    const secure::WireMessage&) {
  return nullptr;
}

}  // namespace brm::runtime
