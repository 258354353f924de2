/*
 * Wraps libgcrypt for the secure channel. initialize runs before library use: the free functions,
 * the Sha256 constructor and ChaChaPoly::set_key call it. It runs once per process, checking the
 * version, routing library logging and turning off secure memory, and x25519 and set_key stop when
 * it fails. Plain and keyed hashing both go through hash_buffers with SHA-256; HMAC differs only
 * by a flag and the key passed as the first buffer. ChaChaPoly owns one cipher handle that set_key
 * opens and keys, and that each encrypt or decrypt reuses by setting the nonce, feeding associated
 * data, then writing or checking the tag.
 */
#include "network/secure/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <string_view>
#include <vector>

namespace brm::secure::crypto {
namespace {

constexpr const char* kMinimumVersion = "1.10.0";

// libgcrypt's own log goes to standard error, which the program keeps for fatal start-up errors.
// Its first random call under Wine notes that the "diskperf" counters are missing: harmless, dropped.
void log_handler(void*, int level, const char* format, va_list args) {
  // vsnprintf truncates a longer message to 511 characters plus the terminator, so the filter and
  // the output see at most that much.
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  if (std::string_view(line).find("diskperf") != std::string_view::npos) return;
  // Messages whose level is numerically below GCRY_LOG_ERROR, such as information and warnings,
  // are dropped.
  if (level < GCRY_LOG_ERROR) return;
  std::fputs(line, stderr);
}

gcry_cipher_hd_t as_handle(void* handle) { return static_cast<gcry_cipher_hd_t>(handle); }

gcry_buffer_t buffer_of(ByteView bytes) {
  gcry_buffer_t buffer{};
  buffer.size = bytes.size();
  buffer.len = bytes.size();
  buffer.data = const_cast<std::uint8_t*>(bytes.data());
  return buffer;
}

Hash hash_buffers(int flags, const std::vector<ByteView>& parts) {
  std::vector<gcry_buffer_t> buffers;
  buffers.reserve(parts.size());
  for (ByteView part : parts) buffers.push_back(buffer_of(part));
  // libgcrypt refuses a list of no buffers and leaves the output as it was; no parts is the empty input.
  static constexpr std::uint8_t kNothing = 0;
  if (buffers.empty()) buffers.push_back(buffer_of(ByteView(&kNothing, 0)));
  Hash out{};
  gcry_md_hash_buffers(GCRY_MD_SHA256, flags, out.data(), buffers.data(), static_cast<int>(buffers.size()));
  return out;
}

}  // namespace

void wipe(void* data, std::size_t size) {
  volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
  while (size-- > 0) *bytes++ = 0;
}

SecretKey::SecretKey(ByteView bytes) {
  bytes_.fill(0);
  // Input shorter than 32 bytes leaves the remaining bytes zero, and longer input is cut to its
  // first 32. A caller that needs an exact key checks the size first, as read_saved_identity does.
  std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
}

bool initialize() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // A too-old library leaves ready false, and call_once does not run the lambda again, so every
    // later call also returns false.
    if (gcry_check_version(kMinimumVersion) == nullptr) return;
    gcry_set_log_handler(log_handler, nullptr);
    // Key material lives in our own buffers, wiped after use; libgcrypt wipes its cipher contexts on close.
    // Its locked secure heap would only add warnings where locking memory is not allowed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    // This marks set-up complete only after the log handler and the secure-memory choice are in
    // place.
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ready = true;
  });
  return ready;
}

void random_bytes(std::uint8_t* out, std::size_t size, KeyLifetime lifetime) {
  initialize();
  gcry_randomize(out, size, lifetime == KeyLifetime::LongTerm ? GCRY_VERY_STRONG_RANDOM : GCRY_STRONG_RANDOM);
}

bool x25519(std::uint8_t* out, const SecretKey& scalar, const PublicKey& point) {
  if (!initialize()) return false;
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out, scalar.data(), point.data()) != 0) return false;
  // Every byte is ORed in without an early exit; an all-zero result means a low-order peer point.
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < kKeySize; ++i) any |= out[i];
  return any != 0;
}

bool x25519_public_key(PublicKey& out, const SecretKey& scalar) {
  PublicKey base{};
  // The X25519 base point is u = 9 in little-endian form, so only the first of the 32 bytes is
  // set.
  base[0] = 9;
  return x25519(out.data(), scalar, base);
}

bool generate_key_pair(KeyPair& out, KeyLifetime lifetime) {
  if (!initialize()) return false;
  // out.private_key holds the random bytes even when deriving the public key fails and false is
  // returned.
  random_bytes(out.private_key.data(), SecretKey::size(), lifetime);
  return x25519_public_key(out.public_key, out.private_key);
}

Hash sha256(std::initializer_list<ByteView> parts) {
  initialize();
  return hash_buffers(0, std::vector<ByteView>(parts));
}

Sha256::Sha256() {
  initialize();
  gcry_md_hd_t handle = nullptr;
  // Only an unknown algorithm or no memory fail here; neither can be carried on from.
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) std::abort();
  handle_ = handle;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::update(ByteView bytes) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

Hash Sha256::finish() {
  auto handle = static_cast<gcry_md_hd_t>(handle_);
  Hash out{};
  // gcry_md_read finalises the digest, and gcry_md_reset is what lets the same object hash a new
  // message afterwards.
  std::memcpy(out.data(), gcry_md_read(handle, GCRY_MD_SHA256), out.size());
  gcry_md_reset(handle);
  return out;
}

Hash hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
  initialize();
  // gcry_md_hash_buffers takes the HMAC key as its first buffer.
  std::vector<ByteView> all{key};
  all.insert(all.end(), parts.begin(), parts.end());
  return hash_buffers(GCRY_MD_FLAG_HMAC, all);
}

ChaChaPoly::ChaChaPoly() = default;
ChaChaPoly::~ChaChaPoly() { close(); }
ChaChaPoly::ChaChaPoly(ChaChaPoly&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
ChaChaPoly& ChaChaPoly::operator=(ChaChaPoly&& other) noexcept {
  // The self check keeps close from freeing the very handle that is about to be kept.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void ChaChaPoly::close() {
  if (handle_ != nullptr) gcry_cipher_close(as_handle(handle_));
  handle_ = nullptr;
}

bool ChaChaPoly::set_key(const SecretKey& key) {
  // Closing first means a failed set_key leaves the object without a key, so valid() is false and
  // encrypt and decrypt refuse.
  close();
  if (!initialize()) return false;
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) return false;
  if (gcry_cipher_setkey(handle, key.data(), key.size()) != 0) {
    gcry_cipher_close(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

bool ChaChaPoly::encrypt(const std::array<std::uint8_t, 12>& nonce, ByteView ad, ByteView plaintext,
                         std::uint8_t* out) {
  if (handle_ == nullptr) return false;
  gcry_cipher_hd_t h = as_handle(handle_);
  // Setting the nonce starts a fresh message on the kept handle, so no per-message open or keying
  // is needed.
  if (gcry_cipher_setiv(h, nonce.data(), nonce.size()) != 0) return false;
  // Associated data has to go in before any plaintext, and empty data skips the call.
  if (!ad.empty() && gcry_cipher_authenticate(h, ad.data(), ad.size()) != 0) return false;
  if (!plaintext.empty()) {
    // A null input with length 0 asks libgcrypt to work in place on out.
    const bool in_place = out == plaintext.data();
    if (gcry_cipher_encrypt(h, out, plaintext.size(), in_place ? nullptr : plaintext.data(),
                            in_place ? 0 : plaintext.size()) != 0)
      return false;
  }
  // The 16-byte tag lands right after the ciphertext, so a 5-byte plaintext yields 21 bytes at
  // out.
  return gcry_cipher_gettag(h, out + plaintext.size(), kTagSize) == 0;
}

bool ChaChaPoly::decrypt(const std::array<std::uint8_t, 12>& nonce, ByteView ad, ByteView ciphertext,
                         std::uint8_t* out) {
  // With no key or fewer than 16 bytes, this returns false before out is touched.
  if (handle_ == nullptr || ciphertext.size() < kTagSize) return false;
  gcry_cipher_hd_t h = as_handle(handle_);
  // For example, a 21-byte ciphertext gives size 5: five plaintext bytes followed by the 16-byte
  // tag.
  const std::size_t size = ciphertext.size() - kTagSize;
  bool ok = gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0;
  ok = ok && (ad.empty() || gcry_cipher_authenticate(h, ad.data(), ad.size()) == 0);
  if (ok && size > 0) {
    const bool in_place = out == ciphertext.data();
    // Plaintext is written before the tag is checked, so out holds unverified bytes until checktag
    // succeeds.
    ok = gcry_cipher_decrypt(h, out, size, in_place ? nullptr : ciphertext.data(), in_place ? 0 : size) == 0;
  }
  ok = ok && gcry_cipher_checktag(h, ciphertext.data() + size, kTagSize) == 0;
  // Wiping on any later failure removes the unverified plaintext from the caller's buffer.
  if (!ok) wipe(out, size);
  return ok;
}

}  // namespace brm::secure::crypto
