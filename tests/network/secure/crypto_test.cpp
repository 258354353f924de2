/*
 * Checks the crypto wrappers against fixed vectors written as hex: X25519 scalar multiplication
 * and public key derivation, refusal of low-order points, the ChaCha20-Poly1305 AEAD with separate
 * and in-place buffers, and SHA-256 and HMAC-SHA256 over inputs given in several parts. Local
 * helpers turn hex into keys and byte vectors, so each check compares whole byte strings.
 */
#include "network/secure/crypto.h"

#include <gtest/gtest.h>

#include <string_view>

#include "network/secure/hex_support.h"

namespace brm::secure::crypto {
namespace {

using testing::hex;

// Copies the decoded bytes into a zeroed PublicKey; the hex must decode to no more than the key's
// size.
PublicKey public_key(std::string_view text) {
  PublicKey out{};
  const Bytes bytes = hex(text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Runs x25519 into a 32-byte buffer, records a test failure if it returns false, and returns the
// buffer either way.
Bytes x25519_bytes(const SecretKey& scalar, const PublicKey& point) {
  Bytes out(32);
  EXPECT_TRUE(x25519(out.data(), scalar, point));
  return out;
}

// The raw bytes of the text, with no terminator.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Crypto, X25519MatchesRfc7748) {
  // Section 5.2: the scalar is unclamped and the u-coordinate has its top bit set, so both are masked.
  EXPECT_EQ(x25519_bytes(SecretKey(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec")),
                         public_key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")),
            hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

  // Section 5.2, iterated from k = u = 9.
  PublicKey k{}, u{};
  k[0] = u[0] = 9;
  // Each round uses the previous output as the scalar and the previous scalar as the point; the
  // outputs after round 1 and after round 1000 are checked.
  for (int i = 1; i <= 1000; ++i) {
    PublicKey next{};
    ASSERT_TRUE(x25519(next.data(), SecretKey(k), u));
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(Bytes(k.begin(), k.end()), hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
    }
  }
  EXPECT_EQ(Bytes(k.begin(), k.end()), hex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));

  // Section 6.1: both sides of one exchange.
  const SecretKey alice(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  const SecretKey bob(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  PublicKey alice_public{}, bob_public{};
  // Each public key is derived from its private key; then both sides' shared values must equal the
  // same expected bytes.
  ASSERT_TRUE(x25519_public_key(alice_public, alice));
  ASSERT_TRUE(x25519_public_key(bob_public, bob));
  EXPECT_EQ(alice_public, public_key("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bob_public, public_key("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(x25519_bytes(alice, bob_public), shared);
  EXPECT_EQ(x25519_bytes(bob, alice_public), shared);
}

TEST(Crypto, X25519RefusesLowOrderPoints) {
  const SecretKey scalar(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  // Low-order inputs for which x25519 must return false.
  for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    SCOPED_TRACE(point);
    // The output is prefilled with 0xee, but only the false return is checked, not what is left in
    // the buffer.
    Bytes out(32, 0xee);
    EXPECT_FALSE(x25519(out.data(), scalar, public_key(point)));
  }
}

TEST(Crypto, ChaChaPolyMatchesRfc8439) {
  // Section 2.8.2.
  const SecretKey key(hex("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3"));
  const std::array<std::uint8_t, 12> nonce = {0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const Bytes ad = hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  const Bytes expected = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586"
      "cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");

  ChaChaPoly aead;
  ASSERT_TRUE(aead.set_key(key));
  // The sealed form is the ciphertext followed by a kTagSize tag, so the buffer is that much
  // longer than the plaintext.
  Bytes sealed(plaintext.size() + kTagSize);
  ASSERT_TRUE(aead.encrypt(nonce, ad, plaintext, sealed.data()));
  EXPECT_EQ(sealed, expected);

  Bytes opened(plaintext.size());
  ASSERT_TRUE(aead.decrypt(nonce, ad, sealed, opened.data()));
  EXPECT_EQ(opened, plaintext);

  // In place, as the session does it.
  Bytes buffer = plaintext;
  buffer.resize(plaintext.size() + kTagSize);
  // Input and output start at the same address: encrypt reads plaintext.size() bytes and writes
  // those bytes plus the tag back into the same buffer.
  ASSERT_TRUE(aead.encrypt(nonce, ad, ByteView(buffer.data(), plaintext.size()), buffer.data()));
  EXPECT_EQ(buffer, expected);
  ASSERT_TRUE(aead.decrypt(nonce, ad, buffer, buffer.data()));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + plaintext.size()), plaintext);

  Bytes tampered = expected;
  // One flipped ciphertext bit must fail authentication, and the output buffer, prefilled with
  // 0x55, must come back all zero.
  tampered[5] ^= 1;
  Bytes refused(plaintext.size(), 0x55);
  EXPECT_FALSE(aead.decrypt(nonce, ad, tampered, refused.data()));
  EXPECT_EQ(refused, Bytes(plaintext.size(), 0)) << "a refused plaintext must not survive";
  // A 15-byte input is shorter than a full Poly1305 tag and must also be refused.
  EXPECT_FALSE(aead.decrypt(nonce, ad, ByteView(expected).first(15), refused.data()));
}

TEST(Crypto, Sha256AndHmacMatchPublishedVectors) {
  // sha256 hashes its list of parts as one stream, so the parts a and bc give the digest of abc.
  const Hash abc = sha256({text("a"), text("bc")});
  EXPECT_EQ(Bytes(abc.begin(), abc.end()), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // No parts at all is the empty input, not a failure read as a digest of zeros.
  const Hash nothing = sha256({});
  EXPECT_EQ(Bytes(nothing.begin(), nothing.end()),
            hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // RFC 4231, test case 2.
  const Hash mac = hmac_sha256(text("Jefe"), {text("what do ya want "), text("for nothing?")});
  EXPECT_EQ(Bytes(mac.begin(), mac.end()), hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

}  // namespace
}  // namespace brm::secure::crypto
