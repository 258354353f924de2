// The primitives of the secure channel on libgcrypt: X25519, ChaCha20-Poly1305, SHA-256, HMAC, random.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "network/secure/bytes.h"

namespace brm::secure::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kHashSize = 32;
inline constexpr std::size_t kTagSize = 16;

using PublicKey = std::array<std::uint8_t, kKeySize>;
using Hash = std::array<std::uint8_t, kHashSize>;

// Overwrites memory in a way the optimiser may not drop.
void wipe(void* data, std::size_t size);

// Frees memory only after wiping all of it, so every buffer that ever held a secret is cleared over its whole
// allocation, including the old storage a growing vector leaves behind.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// 32 secret bytes that wipe themselves whenever they go away.
class SecretKey {
 public:
  SecretKey() { bytes_.fill(0); }
  explicit SecretKey(ByteView bytes);
  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other) = default;
  ~SecretKey() { wipe(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kKeySize; }
  ByteView view() const { return bytes_; }
  bool operator==(const SecretKey&) const = default;

 private:
  std::array<std::uint8_t, kKeySize> bytes_;
};

struct KeyPair {
  SecretKey private_key;
  PublicKey public_key{};
};

// Checks the library version and finishes libgcrypt's set-up; safe to call from any thread, any number of times.
// Returns false when the library on this system is too old to use.
bool initialize();

// A long-term secret draws on libgcrypt's very strong level, which reseeds from the system and costs
// milliseconds; anything short-lived uses the strong level, as libgcrypt advises for session keys.
enum class KeyLifetime { Ephemeral, LongTerm };
void random_bytes(std::uint8_t* out, std::size_t size, KeyLifetime lifetime = KeyLifetime::Ephemeral);

// X25519 of RFC 7748. False when the library refuses or the result is all zeros (a low-order peer point):
// such a result carries no secret, so the handshake must not go on with it.
bool x25519(std::uint8_t* out, const SecretKey& scalar, const PublicKey& point);
bool x25519_public_key(PublicKey& out, const SecretKey& scalar);
bool generate_key_pair(KeyPair& out, KeyLifetime lifetime);

// SHA-256 over the parts, in order, as if they were one buffer.
Hash sha256(std::initializer_list<ByteView> parts);
// SHA-256 fed in pieces, for contents too large to hold at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView bytes);
  // The digest of everything fed so far; the object then starts over.
  Hash finish();

 private:
  void* handle_ = nullptr;  // gcry_md_hd_t, kept out of this header
};

// HMAC-SHA-256 of the concatenated parts under the key.
Hash hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);

// ChaCha20-Poly1305 of RFC 8439 under one key; the handle is kept so each message costs no set-up.
class ChaChaPoly {
 public:
  ChaChaPoly();
  ~ChaChaPoly();
  ChaChaPoly(ChaChaPoly&&) noexcept;
  ChaChaPoly& operator=(ChaChaPoly&&) noexcept;

  bool set_key(const SecretKey& key);
  bool valid() const { return handle_ != nullptr; }
  // `out` holds plaintext.size() + kTagSize bytes; it may start at plaintext.data() (in place).
  bool encrypt(const std::array<std::uint8_t, 12>& nonce, ByteView ad, ByteView plaintext, std::uint8_t* out);
  // `out` holds ciphertext.size() - kTagSize bytes and may be the ciphertext itself. On failure it is wiped.
  bool decrypt(const std::array<std::uint8_t, 12>& nonce, ByteView ad, ByteView ciphertext, std::uint8_t* out);

 private:
  void close();
  void* handle_ = nullptr;  // gcry_cipher_hd_t, kept out of this header
};

}  // namespace brm::secure::crypto
