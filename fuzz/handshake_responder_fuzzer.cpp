// The handshake as the accepting PC runs it, against a scripted dialler.
#include "handshake_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brm::fuzz::run_handshake_script(false, data, size);
}
