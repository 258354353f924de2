// The Noise XX handshake of one side, fed by a scripted peer: for each message the peer owes, the
// input says whether the peer's genuine message goes through as it is, with some bytes changed, or
// is replaced by bytes of the input. Once the handshake is done, the rest of the input becomes
// transport frames (genuine, changed or raw) that this side decrypts and decodes as wire messages.
// The ephemeral keys are fixed, so every input replays exactly.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "network/secure/crypto.h"
#include "network/secure/noise.h"
#include "network/secure/wire_message.h"

namespace brm::fuzz {

class FixedKey final : public secure::noise::detail::EphemeralKeySource {
 public:
  explicit FixedKey(std::uint8_t seed) : pair_(key_pair(seed)) {}
  bool generate(secure::crypto::KeyPair& out) override {
    out = pair_;
    return true;
  }
  static secure::crypto::KeyPair key_pair(std::uint8_t seed) {
    secure::Bytes bytes(secure::crypto::kKeySize, seed);
    secure::crypto::KeyPair pair;
    pair.private_key = secure::crypto::SecretKey(bytes);
    secure::crypto::x25519_public_key(pair.public_key, pair.private_key);
    return pair;
  }

 private:
  secure::crypto::KeyPair pair_;
};

// What the scripted peer does with one message it owes.
inline secure::Bytes scripted(FuzzedDataProvider& input, const secure::Bytes& genuine) {
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return genuine;
    case 1: {
      secure::Bytes changed = genuine;
      const int changes = input.ConsumeIntegralInRange<int>(1, 4);
      for (int i = 0; i < changes && !changed.empty(); ++i)
        changed[input.ConsumeIntegralInRange<std::size_t>(0, changed.size() - 1)] ^=
            input.ConsumeIntegral<std::uint8_t>() | 1;
      if (input.ConsumeBool()) changed.resize(input.ConsumeIntegralInRange<std::size_t>(0, changed.size() + 8));
      return changed;
    }
    default:
      return input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 200));
  }
}

inline int run_handshake_script(bool initiator, const std::uint8_t* data, std::size_t size) {
  using namespace brm::secure;
  static const bool ready = crypto::initialize();
  if (!ready) std::abort();
  static const crypto::KeyPair own_static = FixedKey::key_pair(1), peer_static = FixedKey::key_pair(2);
  FixedKey own_ephemeral(3), peer_ephemeral(4);
  FuzzedDataProvider input(data, size);
  const Bytes prologue{'b', 'r', 'm'};

  noise::HandshakeState own(initiator, prologue, own_static, own_ephemeral);
  noise::HandshakeState peer(!initiator, prologue, peer_static, peer_ephemeral);
  bool peer_in_step = true;  // the scripted peer can still make genuine messages
  Bytes message, payload;
  for (int i = 0; i < 3; ++i) {
    message.clear();
    payload.clear();
    if (own.my_turn()) {
      if (!own.write_message({}, message)) return 0;
      if (peer_in_step) peer_in_step = peer.read_message(message, payload);
    } else {
      Bytes genuine;
      const Bytes peer_payload = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 16));
      if (peer_in_step) peer_in_step = peer.write_message(peer_payload, genuine);
      const Bytes sent = scripted(input, genuine);
      if (sent.size() > noise::kMaxMessageSize) return 0;
      if (!own.read_message(sent, payload)) return 0;
      peer_in_step = peer_in_step && sent == genuine;
    }
  }
  BRM_FUZZ_CHECK(own.finished() && own.remote_static());
  if (peer_in_step) BRM_FUZZ_CHECK(*own.remote_static() == peer_static.public_key);

  noise::CipherState own_send, own_receive, peer_send, peer_receive;
  if (!own.split(own_send, own_receive)) return 0;
  if (peer_in_step) BRM_FUZZ_CHECK(peer.split(peer_send, peer_receive));
  while (input.remaining_bytes() > 0) {
    Bytes plaintext = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 64));
    if (plaintext.empty()) break;
    Bytes frame;
    if (peer_in_step) {
      frame.resize(plaintext.size() + crypto::kTagSize);
      std::copy(plaintext.begin(), plaintext.end(), frame.begin());
      if (!peer_send.encrypt_in_place({}, frame.data(), plaintext.size())) return 0;
    }
    const Bytes sent = scripted(input, frame);
    Bytes opened = sent;
    if (opened.size() < crypto::kTagSize || !own_receive.decrypt_in_place({}, opened.data(), opened.size())) {
      if (sent == frame && peer_in_step) std::abort();  // a genuine frame must open
      return 0;
    }
    opened.resize(opened.size() - crypto::kTagSize);
    if (sent == frame) BRM_FUZZ_CHECK(opened == plaintext);
    (void)decode_wire_message(opened);
  }
  return 0;
}

}  // namespace brm::fuzz
