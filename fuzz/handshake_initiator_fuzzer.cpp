// The handshake as the dialling PC runs it, against a scripted answering PC.
#include "handshake_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brm::fuzz::run_handshake_script(true, data, size);
}
