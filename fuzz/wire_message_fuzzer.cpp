// The wire message decoder: whatever it accepts encodes back to a message that decodes the same.
#include "fuzz_support.h"
#include "network/secure/wire_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brm::secure;
  auto message = decode_wire_message(ByteView(data, size));
  if (!message) return 0;
  brm::fuzz::check_round_trip(*message, encode_wire_message,
                              [](const Bytes& bytes) { return decode_wire_message(bytes); });
  return 0;
}
