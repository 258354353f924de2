// The identity file reader, on the host build's stand-in for the system's data protection.
#include <cstdlib>

#include "fuzz_support.h"
#include "network/secure/crypto.h"
#include "network/secure/identity.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The stand-in keeps its per-user secret in the data folder: one of this run's own.
  ::setenv("XDG_DATA_HOME", brm::fuzz::scratch_folder().c_str(), 1);
  brm::secure::crypto::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)brm::secure::read_saved_identity(brm::secure::ByteView(data, size));
  return 0;
}
