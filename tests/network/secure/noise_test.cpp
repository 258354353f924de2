// The handshake checked against a transcript re-derived here, step by step, from raw libgcrypt calls.
#include "network/secure/noise.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "network/secure/hex_support.h"

namespace brm::secure::noise {
namespace {

using testing::concat;
using testing::hex;

// The raw bytes of the text, with no terminator.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// --- An independent, straight-line Noise XX, written only from raw library calls.

Bytes raw_hash(const Bytes& data) {
  // SHA-256 of the whole buffer in one libgcrypt call.
  Bytes out(32);
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

// HMAC-SHA256 through a libgcrypt handle opened with the HMAC flag; the digest is copied out
// before close because it lives inside the handle.
Bytes raw_hmac(const Bytes& key, const Bytes& data) {
  gcry_md_hd_t md = nullptr;
  EXPECT_EQ(gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0u);
  gcry_md_setkey(md, key.data(), key.size());
  gcry_md_write(md, data.data(), data.size());
  const unsigned char* digest = gcry_md_read(md, GCRY_MD_SHA256);
  Bytes out(digest, digest + 32);
  gcry_md_close(md);
  return out;
}

// Two-output HKDF as the handshake uses it: temp is the HMAC of the chaining key over the input,
// out1 is HMAC(temp, 0x01) and out2 is HMAC(temp, out1 followed by 0x02).
std::pair<Bytes, Bytes> raw_hkdf(const Bytes& ck, const Bytes& ikm) {
  const Bytes temp = raw_hmac(ck, ikm);
  const Bytes out1 = raw_hmac(temp, {1});
  const Bytes out2 = raw_hmac(temp, concat({out1, {2}}));
  return {out1, out2};
}

// Curve25519 multiplication of the point by the scalar; a nonzero libgcrypt error code fails the
// test.
Bytes raw_dh(const Bytes& scalar, const Bytes& point) {
  Bytes out(32);
  EXPECT_EQ(gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out.data(), scalar.data(), point.data()), 0u);
  return out;
}

// The public key is the scalar times the base point u = 9, written as byte 9 followed by 31 zero
// bytes.
Bytes raw_public(const Bytes& scalar) { return raw_dh(scalar, concat({{9}, Bytes(31, 0)})); }

// ChaCha20-Poly1305 seal whose 12-byte nonce is four zero bytes and then n in little-endian order,
// so n = 1 gives 00 00 00 00 01 00 00 00 00 00 00 00; the 16-byte tag follows the ciphertext.
Bytes raw_seal(const Bytes& key, std::uint64_t n, const Bytes& ad, const Bytes& plaintext) {
  Bytes nonce(12, 0);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  gcry_cipher_hd_t c = nullptr;
  EXPECT_EQ(gcry_cipher_open(&c, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0), 0u);
  gcry_cipher_setkey(c, key.data(), key.size());
  gcry_cipher_setiv(c, nonce.data(), nonce.size());
  gcry_cipher_authenticate(c, ad.data(), ad.size());
  Bytes out(plaintext.size() + 16);
  gcry_cipher_encrypt(c, out.data(), plaintext.size(), plaintext.data(), plaintext.size());
  gcry_cipher_gettag(c, out.data() + plaintext.size(), 16);
  gcry_cipher_close(c);
  return out;
}

// What the reference handshake produces: the three wire messages, the final hash and the two
// transport keys.
struct Transcript {
  Bytes messages[3];
  Bytes handshake_hash;
  Bytes initiator_to_responder;  // key of the initiator's sending cipher
  // Key of the responder's sending cipher.
  Bytes responder_to_initiator;
};

// Runs the XX pattern in one straight line, mixing each public key and ciphertext into h and each
// DH result into ck; the cipher nonce restarts at zero after every new key.
Transcript reference_xx(const Bytes& prologue, const Bytes& is, const Bytes& ie, const Bytes& rs, const Bytes& re,
                        const Bytes payloads[3]) {
  const std::string_view name = "Noise_XX_25519_ChaChaPoly_SHA256";
  Bytes h(name.begin(), name.end());  // exactly 32 bytes: used as it is
  // ck starts equal to h, and k stays empty until the first DH.
  Bytes ck = h, k;
  h = raw_hash(concat({h, prologue}));
  const Bytes ie_pub = raw_public(ie), re_pub = raw_public(re), is_pub = raw_public(is), rs_pub = raw_public(rs);
  Transcript t;

  // -> e
  h = raw_hash(concat({h, ie_pub}));
  h = raw_hash(concat({h, payloads[0]}));  // no key yet: the payload goes in the clear
  t.messages[0] = concat({ie_pub, payloads[0]});

  // <- e, ee, s, es
  h = raw_hash(concat({h, re_pub}));
  // ee: the two ephemeral keys give the first cipher key, under which the responder's static key
  // is sealed with nonce 0.
  std::tie(ck, k) = raw_hkdf(ck, raw_dh(ie, re_pub));
  const Bytes rs_sealed = raw_seal(k, 0, h, rs_pub);
  h = raw_hash(concat({h, rs_sealed}));
  // es: the initiator's ephemeral with the responder's static gives a new key, so the payload is
  // sealed with nonce 0 again.
  std::tie(ck, k) = raw_hkdf(ck, raw_dh(ie, rs_pub));
  const Bytes payload1 = raw_seal(k, 0, h, payloads[1]);
  h = raw_hash(concat({h, payload1}));
  t.messages[1] = concat({re_pub, rs_sealed, payload1});

  // -> s, se
  const Bytes is_sealed = raw_seal(k, 1, h, is_pub);
  h = raw_hash(concat({h, is_sealed}));
  // se: the initiator's static with the responder's ephemeral. The static key above was sealed
  // with nonce 1 under the previous key, because nonce 0 of that key went to the responder's
  // payload.
  std::tie(ck, k) = raw_hkdf(ck, raw_dh(is, re_pub));
  const Bytes payload2 = raw_seal(k, 0, h, payloads[2]);
  h = raw_hash(concat({h, payload2}));
  t.messages[2] = concat({is_sealed, payload2});

  t.handshake_hash = h;
  // Split: HKDF of the final chaining key over empty input gives the initiator-to-responder key
  // first and the reverse key second.
  std::tie(t.initiator_to_responder, t.responder_to_initiator) = raw_hkdf(ck, {});
  return t;
}

// --- The product's state machines with fixed ephemeral keys.

class FixedKey final : public detail::EphemeralKeySource {
 public:
  // Hands out the same key pair on every call, so the ephemeral keys, and with them every message,
  // can be reproduced.
  explicit FixedKey(const Bytes& private_key) {
    pair_.private_key = crypto::SecretKey(private_key);
    crypto::x25519_public_key(pair_.public_key, pair_.private_key);
  }
  bool generate(crypto::KeyPair& out) override {
    out = pair_;
    return true;
  }

 private:
  crypto::KeyPair pair_;
};

// Builds a static key pair by deriving the public half from the private bytes.
crypto::KeyPair key_pair(const Bytes& private_key) {
  crypto::KeyPair pair;
  pair.private_key = crypto::SecretKey(private_key);
  crypto::x25519_public_key(pair.public_key, pair.private_key);
  return pair;
}

// The keys, prologue and payloads of the Noise project's published XX vector.
const Bytes kInitiatorStatic = hex("e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1");
// Fixed keys and prologue shared by the reference run and the product's handshake.
const Bytes kInitiatorEphemeral = hex("893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a");
const Bytes kResponderStatic = hex("4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893");
const Bytes kResponderEphemeral = hex("bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b");
const Bytes kPrologue = text("John Galt");

// Both sides with their fixed ephemeral sources, declared before the states so the sources exist
// when the states are built.
struct Pair {
  FixedKey initiator_e{kInitiatorEphemeral};
  FixedKey responder_e{kResponderEphemeral};
  HandshakeState initiator{true, kPrologue, key_pair(kInitiatorStatic), initiator_e};
  HandshakeState responder{false, kPrologue, key_pair(kResponderStatic), responder_e};
};

TEST(NoiseXX, HandshakeMatchesTheIndependentTranscriptByteForByte) {
  const Bytes payloads[3] = {text("Ludwig von Mises"), text("Murray Rothbard"), text("F. A. Hayek")};
  const Transcript expected =
      reference_xx(kPrologue, kInitiatorStatic, kInitiatorEphemeral, kResponderStatic, kResponderEphemeral, payloads);

  // The published vector's first message: the initiator's ephemeral key, then the payload in the clear.
  EXPECT_EQ(expected.messages[0],
            hex("ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c7944 4c756477696720766f6e204d69736573"));

  Pair p;
  // Messages alternate: the initiator writes 0 and 2 and the responder writes 1, and my_turn must
  // agree at each step.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    HandshakeState& writer = i % 2 == 0 ? p.initiator : p.responder;
    HandshakeState& reader = i % 2 == 0 ? p.responder : p.initiator;
    ASSERT_TRUE(writer.my_turn());
    ASSERT_FALSE(reader.my_turn());
    Bytes message, payload;
    ASSERT_TRUE(writer.write_message(payloads[i], message));
    EXPECT_EQ(message, expected.messages[i]);
    ASSERT_TRUE(reader.read_message(message, payload));
    EXPECT_EQ(payload, payloads[i]);
  }
  ASSERT_TRUE(p.initiator.finished());
  ASSERT_TRUE(p.responder.finished());
  // Both sides must end with the reference hash, and each must hold the other's static public key.
  EXPECT_EQ(Bytes(p.initiator.handshake_hash().begin(), p.initiator.handshake_hash().end()), expected.handshake_hash);
  EXPECT_EQ(p.initiator.handshake_hash(), p.responder.handshake_hash());
  EXPECT_EQ(p.initiator.remote_static(), key_pair(kResponderStatic).public_key);
  EXPECT_EQ(p.responder.remote_static(), key_pair(kInitiatorStatic).public_key);

  // Transport: each direction under its own key, nonces counting from zero.
  CipherState i_send, i_recv, r_send, r_recv;
  // split gives each side a send and a receive cipher; the initiator's send key must match the
  // responder's receive key.
  ASSERT_TRUE(p.initiator.split(i_send, i_recv));
  ASSERT_TRUE(p.responder.split(r_send, r_recv));
  const Bytes forward[] = {text("Carl Menger"), text("Eugen Böhm von Bawerk")};
  const Bytes backward[] = {text("Jean-Baptiste Say"), text("Ludwig von Mises")};
  // Two rounds in each direction, so the second seal checks that the nonce moved from 0 to 1.
  for (std::uint64_t n = 0; n < 2; ++n) {
    Bytes sealed, opened;
    ASSERT_TRUE(i_send.encrypt_with_ad({}, forward[n], sealed));
    EXPECT_EQ(sealed, raw_seal(expected.initiator_to_responder, n, {}, forward[n]));
    ASSERT_TRUE(r_recv.decrypt_with_ad({}, sealed, opened));
    EXPECT_EQ(opened, forward[n]);
    sealed.clear();
    opened.clear();
    ASSERT_TRUE(r_send.encrypt_with_ad({}, backward[n], sealed));
    EXPECT_EQ(sealed, raw_seal(expected.responder_to_initiator, n, {}, backward[n]));
    ASSERT_TRUE(i_recv.decrypt_with_ad({}, sealed, opened));
    EXPECT_EQ(opened, backward[n]);
  }
}

TEST(NoiseXX, EmptyPayloadsGiveMessagesOf32And96And64Bytes) {
  Pair p;
  // With empty payloads: 32 is the ephemeral key; 96 is ephemeral 32 plus sealed static 48 plus
  // the payload's 16-byte tag; 64 is sealed static 48 plus tag 16.
  const std::size_t sizes[] = {32, 96, 64};
  for (int i = 0; i < 3; ++i) {
    HandshakeState& writer = i % 2 == 0 ? p.initiator : p.responder;
    HandshakeState& reader = i % 2 == 0 ? p.responder : p.initiator;
    Bytes message, payload;
    ASSERT_TRUE(writer.write_message({}, message));
    EXPECT_EQ(message.size(), sizes[i]);
    ASSERT_TRUE(reader.read_message(message, payload));
  }
}

TEST(NoiseXX, RefusesWhatDoesNotAuthenticateOrCarriesNoSecret) {
  // Each case damages one message before it is read. Byte 40 lies in the responder's sealed static
  // key (bytes 32 to 79), 60 bytes cuts the 96-byte second message inside that key, 47 bytes cuts
  // the third message's 48-byte sealed key, and the last case overwrites the responder's ephemeral
  // key with zeros.
  const struct {
    const char* name;
    int message;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"flipped bit in the responder's sealed static key", 1, [](Bytes& m) { m[40] ^= 1; }},
      {"flipped bit in the responder's payload tag", 1, [](Bytes& m) { m.back() ^= 1; }},
      {"flipped bit in the initiator's sealed static key", 2, [](Bytes& m) { m[0] ^= 1; }},
      {"second message cut short", 1, [](Bytes& m) { m.resize(60); }},
      {"third message cut short", 2, [](Bytes& m) { m.resize(47); }},
      {"all-zero responder ephemeral key", 1, [](Bytes& m) { std::fill_n(m.begin(), 32, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    bool refused = false;
    // Stops at the first refused read.
    for (int i = 0; i < 3 && !refused; ++i) {
      HandshakeState& writer = i % 2 == 0 ? p.initiator : p.responder;
      HandshakeState& reader = i % 2 == 0 ? p.responder : p.initiator;
      Bytes message, payload;
      ASSERT_TRUE(writer.write_message({}, message));
      if (i == c.message) c.damage(message);
      refused = !reader.read_message(message, payload);
    }
    EXPECT_TRUE(refused);
    // A refused state stays refused.
    Bytes message;
    // Afterwards the pair cannot both be finished, and the side that refused the damaged message
    // (the initiator for message 1, the responder for message 2) must also refuse to write.
    EXPECT_FALSE(p.initiator.finished() && p.responder.finished());
    EXPECT_FALSE((c.message == 1 ? p.initiator : p.responder).write_message({}, message));
  }
}

TEST(NoiseXX, DifferentProloguesNeverAuthenticate) {
  FixedKey ie(kInitiatorEphemeral), re(kResponderEphemeral);
  // The prologues differ, and the first encrypted field, the responder's sealed static key, must
  // then fail to authenticate on the initiator's side.
  HandshakeState initiator(true, text("brindlemarch/control/noise-xx/v1"), key_pair(kInitiatorStatic), ie);
  HandshakeState responder(false, text("brindlemarch/filecopy/noise-xx/v1"), key_pair(kResponderStatic), re);
  Bytes m0, m1, payload;
  ASSERT_TRUE(initiator.write_message({}, m0));
  ASSERT_TRUE(responder.read_message(m0, payload));
  ASSERT_TRUE(responder.write_message({}, m1));
  EXPECT_FALSE(initiator.read_message(m1, payload));
}

TEST(NoiseXX, ProtocolNameIsTheInitialHashUnhashed) {
  // Thirty-two bytes exactly, so h starts as the name itself rather than its digest.
  EXPECT_EQ(kProtocolName.size(), 32u);
  // A name of exactly 32 bytes becomes h as it is, so the initial hash must equal the name's own
  // bytes.
  SymmetricState state(kProtocolName);
  EXPECT_EQ(Bytes(state.handshake_hash().begin(), state.handshake_hash().end()), text(kProtocolName));
}

}  // namespace
}  // namespace brm::secure::noise
