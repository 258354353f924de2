// The Noise protocol's state machines for Noise_XX_25519_ChaChaPoly_SHA256, on the primitives of crypto.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "network/secure/bytes.h"
#include "network/secure/crypto.h"

namespace brm::secure::noise {

inline constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr std::size_t kMaxMessageSize = 65535;

class CipherState {
 public:
  bool initialize_key(const crypto::SecretKey& key);
  bool has_key() const { return has_key_; }
  std::uint64_t nonce() const { return n_; }
  // Appends the ciphertext (the plaintext itself while there is no key) to `out`.
  bool encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out);
  bool decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out);
  // In place over `buffer`: plaintext in its first size - 16 bytes, room for the tag after it.
  bool encrypt_in_place(ByteView ad, std::uint8_t* buffer, std::size_t plaintext_size);
  // The ciphertext and tag into `out` (plaintext size + 16 bytes), which may be the plaintext itself.
  bool encrypt_to(ByteView ad, ByteView plaintext, std::uint8_t* out);
  // In place over `buffer` holding the ciphertext; the plaintext is its first size - 16 bytes.
  bool decrypt_in_place(ByteView ad, std::uint8_t* buffer, std::size_t ciphertext_size);
  // The plaintext (ciphertext size - 16 bytes) into `out`, which may be the ciphertext itself.
  bool decrypt_to(ByteView ad, ByteView ciphertext, std::uint8_t* out);

 private:
  bool next_nonce(std::array<std::uint8_t, 12>& nonce);

  crypto::ChaChaPoly aead_;
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);
  bool mix_key(ByteView input_key_material);
  void mix_hash(ByteView data);
  bool encrypt_and_hash(ByteView plaintext, Bytes& out);
  bool decrypt_and_hash(ByteView ciphertext, Bytes& out);
  bool split(CipherState& first, CipherState& second) const;
  const crypto::Hash& handshake_hash() const { return h_; }
  bool has_key() const { return cipher_.has_key(); }

 private:
  CipherState cipher_;
  crypto::SecretKey ck_;
  crypto::Hash h_{};
};

namespace detail {
// Where a handshake's ephemeral keys come from. The product always uses the system's random source;
// tests substitute fixed keys to check a transcript byte for byte.
class EphemeralKeySource {
 public:
  virtual ~EphemeralKeySource() = default;
  virtual bool generate(crypto::KeyPair& out) = 0;
};
EphemeralKeySource& system_key_source();
}  // namespace detail

// The XX pattern: -> e; <- e, ee, s, es; -> s, se.
class HandshakeState {
 public:
  HandshakeState(bool initiator, ByteView prologue, const crypto::KeyPair& local_static,
                 detail::EphemeralKeySource& ephemeral_source = detail::system_key_source());

  bool initiator() const { return initiator_; }
  // True when the next message is this side's to write.
  bool my_turn() const { return (next_message_ % 2 == 0) == initiator_; }
  bool finished() const { return next_message_ == 3 && !failed_; }

  // Each returns false on any failure, after which the state refuses everything.
  bool write_message(ByteView payload, Bytes& message);
  bool read_message(ByteView message, Bytes& payload);

  const std::optional<crypto::PublicKey>& remote_static() const { return rs_; }
  const crypto::Hash& handshake_hash() const { return symmetric_.handshake_hash(); }
  // The transport ciphers once the three messages are done: (sending, receiving) for this side.
  bool split(CipherState& send, CipherState& receive) const;

 private:
  enum class Token { E, S, EE, ES, SE };
  static std::span<const Token> pattern(int message);
  bool dh(Token token);

  bool initiator_;
  bool failed_ = false;
  int next_message_ = 0;
  SymmetricState symmetric_;
  crypto::KeyPair s_;
  std::optional<crypto::KeyPair> e_;
  std::optional<crypto::PublicKey> rs_;
  std::optional<crypto::PublicKey> re_;
  detail::EphemeralKeySource& ephemeral_source_;
};

}  // namespace brm::secure::noise
