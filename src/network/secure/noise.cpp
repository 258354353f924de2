/*
 * Runs the Noise XX handshake and the ciphers it produces. CipherState wraps the AEAD with a
 * 64-bit counter nonce. SymmetricState holds the chaining key and the transcript hash that every
 * handshake step feeds. HandshakeState walks three fixed token patterns, writing or reading by
 * role and turn. Both sides must process the same messages in the same order for their hashes and
 * keys to agree. After the third message, split derives the two transport ciphers from the final
 * chaining key.
 */
#include "network/secure/noise.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace brm::secure::noise {
namespace {

using crypto::kTagSize;

// HKDF as Noise defines it, with two outputs.
void hkdf2(const crypto::SecretKey& chaining_key, ByteView input, crypto::SecretKey& out1, crypto::SecretKey& out2) {
  // A temporary key is HMAC(ck, input); out1 is HMAC(temp, 0x01) and out2 is HMAC(temp, out1 ||
  // 0x02).
  crypto::Hash temp = crypto::hmac_sha256(chaining_key.view(), {input});
  const crypto::SecretKey temp_key(temp);
  const std::uint8_t one = 1, two = 2;
  crypto::Hash first = crypto::hmac_sha256(temp_key.view(), {ByteView(&one, 1)});
  crypto::Hash second = crypto::hmac_sha256(temp_key.view(), {first, ByteView(&two, 1)});
  // `chaining_key` may be `out1` itself, so it is written only after its last read.
  out1 = crypto::SecretKey(first);
  out2 = crypto::SecretKey(second);
  // The intermediate hashes on the stack are wiped before returning.
  for (crypto::Hash* secret : {&temp, &first, &second}) crypto::wipe(secret->data(), secret->size());
}

// The default ephemeral source: a fresh key pair from crypto for every E token.
class SystemKeySource final : public detail::EphemeralKeySource {
 public:
  bool generate(crypto::KeyPair& out) override {
    return crypto::generate_key_pair(out, crypto::KeyLifetime::Ephemeral);
  }
};

}  // namespace

// --- CipherState

bool CipherState::initialize_key(const crypto::SecretKey& key) {
  // The counter restarts with every new key, so a freshly keyed cipher starts at nonce 0.
  n_ = 0;
  // A failed set_key leaves the cipher without a key, so the *_with_ad calls pass bytes through
  // unencrypted.
  has_key_ = aead_.set_key(key);
  return has_key_;
}

bool CipherState::next_nonce(std::array<std::uint8_t, 12>& nonce) {
  // 2^64 - 1 is reserved; a cipher that reaches it is used up.
  if (n_ == std::numeric_limits<std::uint64_t>::max()) return false;
  // The layout is four zero bytes and then the counter in little-endian order: n_ = 0x0102 gives
  // nonce[4] = 0x02 and nonce[5] = 0x01.
  nonce.fill(0);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n_ >> (8 * i));
  return true;
}

bool CipherState::encrypt_in_place(ByteView ad, std::uint8_t* buffer, std::size_t plaintext_size) {
  return encrypt_to(ad, ByteView(buffer, plaintext_size), buffer);
}

bool CipherState::encrypt_to(ByteView ad, ByteView plaintext, std::uint8_t* out) {
  std::array<std::uint8_t, 12> nonce;
  if (!has_key_ || !next_nonce(nonce)) return false;
  if (!aead_.encrypt(nonce, ad, plaintext, out)) return false;
  // The counter advances only on success, so a failed call leaves the nonce where it was.
  ++n_;
  return true;
}

bool CipherState::decrypt_in_place(ByteView ad, std::uint8_t* buffer, std::size_t ciphertext_size) {
  return decrypt_to(ad, ByteView(buffer, ciphertext_size), buffer);
}

bool CipherState::decrypt_to(ByteView ad, ByteView ciphertext, std::uint8_t* out) {
  std::array<std::uint8_t, 12> nonce;
  if (!has_key_ || !next_nonce(nonce)) return false;
  if (!aead_.decrypt(nonce, ad, ciphertext, out)) return false;
  ++n_;
  return true;
}

bool CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out) {
  const std::size_t start = out.size();
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  // Without a key the plaintext is appended as is, and that counts as success.
  if (!has_key_) return true;
  // The tag space is added after the appended plaintext, and the plaintext is sealed over itself.
  out.resize(out.size() + kTagSize);
  return encrypt_in_place(ad, out.data() + start, plaintext.size());
}

bool CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out) {
  const std::size_t start = out.size();
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  if (!has_key_) return true;
  // On failure `out` is cut back to its size on entry, so the caller's earlier bytes are
  // untouched.
  if (ciphertext.size() < kTagSize || !decrypt_in_place(ad, out.data() + start, ciphertext.size())) {
    out.resize(start);
    return false;
  }
  out.resize(out.size() - kTagSize);
  return true;
}

// --- SymmetricState

SymmetricState::SymmetricState(std::string_view protocol_name) {
  const ByteView name(reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size());
  // A name of at most 32 bytes is copied and zero-padded, and a longer one is hashed.
  // kProtocolName is exactly 32 bytes, so it is copied with no padding.
  if (name.size() <= h_.size()) {
    std::copy(name.begin(), name.end(), h_.begin());  // the rest stays zero
  } else {
    h_ = crypto::sha256({name});
  }
  // The chaining key starts equal to the initial hash.
  ck_ = crypto::SecretKey(h_);
}

bool SymmetricState::mix_key(ByteView input_key_material) {
  crypto::SecretKey key;
  // ck_ is both the input and out1, which hkdf2 allows because it writes out1 only after its last
  // read.
  hkdf2(ck_, input_key_material, ck_, key);
  return cipher_.initialize_key(key);
}

void SymmetricState::mix_hash(ByteView data) { h_ = crypto::sha256({h_, data}); }

bool SymmetricState::encrypt_and_hash(ByteView plaintext, Bytes& out) {
  const std::size_t start = out.size();
  if (!cipher_.encrypt_with_ad(h_, plaintext, out)) return false;
  // Only the bytes appended here are hashed, as ciphertext when there is a key and as plaintext
  // before one exists.
  mix_hash(ByteView(out).subspan(start));
  return true;
}

bool SymmetricState::decrypt_and_hash(ByteView ciphertext, Bytes& out) {
  if (!cipher_.decrypt_with_ad(h_, ciphertext, out)) return false;
  // The received ciphertext is hashed, matching the sender's hash of its own output.
  mix_hash(ciphertext);
  return true;
}

bool SymmetricState::split(CipherState& first, CipherState& second) const {
  crypto::SecretKey k1, k2;
  // Split uses empty input; the first cipher belongs to the initiator's sending direction.
  hkdf2(ck_, {}, k1, k2);
  return first.initialize_key(k1) && second.initialize_key(k2);
}

// --- HandshakeState

detail::EphemeralKeySource& detail::system_key_source() {
  // One static instance serves every handshake that uses the default source.
  static SystemKeySource source;
  return source;
}

HandshakeState::HandshakeState(bool initiator, ByteView prologue, const crypto::KeyPair& local_static,
                               detail::EphemeralKeySource& ephemeral_source)
    : initiator_(initiator), symmetric_(kProtocolName), s_(local_static), ephemeral_source_(ephemeral_source) {
  // The prologue is hashed first, so peers with different prologues fail their first decryption.
  symmetric_.mix_hash(prologue);
}

std::span<const HandshakeState::Token> HandshakeState::pattern(int message) {
  static constexpr Token kMessage0[] = {Token::E};
  static constexpr Token kMessage1[] = {Token::E, Token::EE, Token::S, Token::ES};
  static constexpr Token kMessage2[] = {Token::S, Token::SE};
  static constexpr std::span<const Token> kPatterns[] = {kMessage0, kMessage1, kMessage2};
  // `message` must be 0, 1 or 2; both callers check next_message_ < 3 first.
  return kPatterns[message];
}

bool HandshakeState::dh(Token token) {
  // Which of our keys meets which of theirs: es and se swap with the role.
  const bool local_ephemeral = token == Token::EE || (token == Token::ES) == initiator_;
  const bool remote_ephemeral = token == Token::EE || (token == Token::SE) == initiator_;
  if (local_ephemeral && !e_) return false;
  const crypto::KeyPair& local = local_ephemeral ? *e_ : s_;
  const std::optional<crypto::PublicKey>& remote = remote_ephemeral ? re_ : rs_;
  if (!remote) return false;
  crypto::SecretKey shared;
  if (!crypto::x25519(shared.data(), local.private_key, *remote)) return false;
  return symmetric_.mix_key(shared.view());
}

bool HandshakeState::write_message(ByteView payload, Bytes& message) {
  message.clear();
  if (failed_ || next_message_ >= 3 || !my_turn()) return false;
  // The state stays failed until the message completes, so every early return leaves it refusing.
  failed_ = true;  // until the message is complete
  for (Token token : pattern(next_message_)) {
    if (token == Token::E) {
      crypto::KeyPair e;
      if (!ephemeral_source_.generate(e)) return false;
      // The ephemeral pair is kept for the DH tokens later in this message and in the next one.
      e_ = e;
      message.insert(message.end(), e.public_key.begin(), e.public_key.end());
      symmetric_.mix_hash(e.public_key);
    } else if (token == Token::S) {
      if (!symmetric_.encrypt_and_hash(s_.public_key, message)) return false;
    } else if (!dh(token)) {
      return false;
    }
  }
  if (!symmetric_.encrypt_and_hash(payload, message) || message.size() > kMaxMessageSize) return false;
  failed_ = false;
  ++next_message_;
  return true;
}

bool HandshakeState::read_message(ByteView message, Bytes& payload) {
  payload.clear();
  if (failed_ || next_message_ >= 3 || my_turn() || message.size() > kMaxMessageSize) return false;
  failed_ = true;
  for (Token token : pattern(next_message_)) {
    if (token == Token::E) {
      if (message.size() < crypto::kKeySize) return false;
      crypto::PublicKey re{};
      std::copy_n(message.begin(), re.size(), re.begin());
      re_ = re;
      symmetric_.mix_hash(re);
      message = message.subspan(re.size());
    } else if (token == Token::S) {
      // An S token is 32 bytes, plus the 16-byte tag once a key exists; in XX both S tokens come
      // after a DH, so they take 48 bytes.
      const std::size_t size = crypto::kKeySize + (symmetric_.has_key() ? kTagSize : 0);
      if (message.size() < size) return false;
      Bytes plain;
      if (!symmetric_.decrypt_and_hash(message.first(size), plain)) return false;
      crypto::PublicKey rs{};
      std::copy_n(plain.begin(), rs.size(), rs.begin());
      rs_ = rs;
      message = message.subspan(size);
    } else if (!dh(token)) {
      return false;
    }
  }
  // Whatever remains is the payload; with a key it must hold at least the tag.
  if (!symmetric_.decrypt_and_hash(message, payload)) return false;
  failed_ = false;
  ++next_message_;
  return true;
}

bool HandshakeState::split(CipherState& send, CipherState& receive) const {
  if (!finished()) return false;
  // The responder swaps the two ciphers, so each side's send cipher matches the other side's
  // receive cipher.
  return initiator_ ? symmetric_.split(send, receive) : symmetric_.split(receive, send);
}

}  // namespace brm::secure::noise
