// The trusted-PC file reader: a record that passes is one that could have been saved.
#include "fuzz_support.h"
#include "network/discovery/device_name.h"
#include "network/discovery/trusted_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brm::discovery;
  const auto path = brm::fuzz::input_file("trusted-peer-v1.json", data, size);
  auto loaded = load_trusted_peer(path);
  if (loaded && *loaded) {
    BRM_FUZZ_CHECK(is_valid_device_id((*loaded)->id()) && is_valid_device_name((*loaded)->name()));
  }
  return 0;
}
