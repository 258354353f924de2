/*
 * Tests loading, creating, parsing and encoding the saved device identity, and the key protection
 * around it. Each IdentityTest gets its own temporary folder from IdentityFolder. The tests show
 * that load_or_create_identity writes a new file when none exists and otherwise leaves the file
 * untouched, while read_saved_identity parses bytes directly. They compare device ids, keys and
 * file text, and check that each refused file gives ConnectionError::crypto() or an Io error and
 * stays on disk byte for byte. The last tests cover dpapi_transform round trips and how
 * device_id_for_key derives an id.
 */
#include "network/secure/identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "base/data_file.h"
#include "network/secure/hex.h"
#include "network/secure/identity_support.h"

namespace brm::secure {
namespace {

using testing::IdentityFolder;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents; the temporary stream flushes and closes at the end of the
// statement.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Views the string's bytes without copying, so the string must outlive the view.
ByteView bytes_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Compact, keys in order, lowercase hexadecimal.
const std::regex kFileLayout(
    R"re(\{"version":1,"public_key":"([0-9a-f]{64})","protected_private_key":"([0-9a-f]+)"\})re");

// Exactly brm_ followed by 64 lowercase hex digits, 68 characters in all.
bool is_device_id(const std::string& id) { return std::regex_match(id, std::regex("brm_[0-9a-f]{64}")); }

class IdentityTest : public IdentityFolder {};

TEST_F(IdentityTest, FirstStartCreatesTheFileAndTheNextStartReusesIt) {
  // Two levels of missing folders, so creating the identity must also create its parent folders.
  const auto path = folder() / "missing" / "ancestors" / "identity-v1.json";
  auto created = load_or_create_identity(path);
  ASSERT_TRUE(created.has_value()) << created.error().debug_string();
  // The result holds a pointer-like handle to the identity, hence the double dereference.
  const DeviceIdentity& identity = **created;
  EXPECT_TRUE(is_device_id(identity.device_id()));
  EXPECT_EQ(identity.device_id(), device_id_for_key(identity.public_key()));

  const std::string text = read_text(path);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, kFileLayout));
  EXPECT_EQ(match[1].str(), to_hex(identity.public_key()));
  // The private key's hex must not appear anywhere in the file text.
  EXPECT_EQ(text.find(to_hex(identity.private_key().view())), std::string::npos) << "the plain key is never written";

  auto again = load_or_create_identity(path);
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ((*again)->device_id(), identity.device_id());
  EXPECT_EQ((*again)->public_key(), identity.public_key());
  EXPECT_EQ((*again)->private_key(), identity.private_key());
  EXPECT_EQ(read_text(path), text) << "a start that finds the file never rewrites it";
}

TEST_F(IdentityTest, SavedFileVariants) {
  const auto path = folder() / "identity-v1.json";
  auto original = load_or_create_identity(path);
  ASSERT_TRUE(original.has_value());
  const std::string pub = to_hex((*original)->public_key());
  const std::string text = read_text(path);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, kFileLayout));
  // Group 2 of the layout regex is the protected private key as written; it is reused below to
  // build each variant.
  const std::string blob = match[2].str();

  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto record = [&](const std::string& version, const std::string& key, const std::string& sealed) {
    return R"({"version":)" + version + R"(,"public_key":")" + key + R"(","protected_private_key":")" + sealed +
           R"("})";
  };
  std::string other_key = pub;
  // Swaps the first hex digit for a different valid one, so the key still parses but no longer
  // belongs to the private key.
  other_key[0] = other_key[0] == 'a' ? 'b' : 'a';
  std::string not_hex = pub;
  not_hex[0] = 'g';
  std::string tampered_blob = blob;
  tampered_blob.back() = tampered_blob.back() == '0' ? '1' : '0';  // inside the blob's authentication

  const struct {
    const char* name;
    std::string file;
  } accepted[] = {
      {"as written", text},
      {"an additional key", R"({"comment":{"any":[1,2]},"version":1,"public_key":")" + pub +
                                R"(","protected_private_key":")" + blob + R"("})"},
      {"keys in another order with whitespace",
       "{\n  \"protected_private_key\": \"" + blob + "\",\n  \"public_key\": \"" + pub + "\",\n  \"version\": 1\n}\n"},
      {"upper-case hexadecimal", record("1", upper(pub), upper(blob))},
      {"the array form", R"([1,")" + pub + R"(",")" + blob + R"("])"},
  };
  // Every accepted variant must parse to the same device id: an extra key, another key order,
  // whitespace, upper-case hex and the three-element array form are all tolerated.
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    auto identity = read_saved_identity(bytes_of(c.file));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ((*identity)->device_id(), (*original)->device_id());
  }

  const struct {
    const char* name;
    std::string file;
  } refused[] = {
      {"empty", ""},
      {"not JSON", "{"},
      {"anything after the object", text + "x"},
      {"no public_key", R"({"version":1,"protected_private_key":")" + blob + R"("})"},
      {"version twice", R"({"version":1,"version":1,"public_key":")" + pub + R"(","protected_private_key":")" + blob +
                            R"("})"},
      {"version 2", record("2", pub, blob)},
      {"version 256", record("256", pub, blob)},
      {"version -1", record("-1", pub, blob)},
      {"version 1.0", record("1.0", pub, blob)},
      {"version as text", record(R"("1")", pub, blob)},
      {"odd-length hexadecimal", record("1", pub + "0", blob)},
      {"a character that is not hexadecimal", record("1", not_hex, blob)},
      {"public key of 31 bytes", record("1", pub.substr(2), blob)},
      {"public key of another private key", record("1", other_key, blob)},
      {"protected key that does not unprotect", record("1", pub, tampered_blob)},
      {"protected key of the wrong length", record("1", pub, "00")},
      {"array of two", R"([1,")" + pub + R"("])"},
      {"array of four", R"([1,")" + pub + R"(",")" + blob + R"(",1])"},
  };
  // Each refused text overwrites the file before loading. Only the integer 1 is a valid version
  // (2, 256, -1, 1.0 and "1" all fail), and loading must neither succeed nor write a new identity
  // over the file.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    write_text(path, c.file);
    auto identity = load_or_create_identity(path);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), ConnectionError::crypto());
    EXPECT_EQ(read_text(path), c.file) << "a broken file is never repaired or replaced";
  }
}

TEST_F(IdentityTest, AnUnreadableFileFailsWithIo) {
  const auto path = folder() / "identity-v1.json";
  // A directory at the file's path makes reading fail with Io, and the directory is left in place.
  std::filesystem::create_directories(path);  // a folder where the file should be
  auto identity = load_or_create_identity(path);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().kind(), ConnectionError::Kind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(path));

  // A working identity, but in a file longer than any identity file can be.
  std::filesystem::remove(path);
  ASSERT_TRUE(load_or_create_identity(path));
  // Appending kMaxDataFileSize spaces leaves the identity text followed only by whitespace but
  // makes the file larger than that limit, so loading must fail with Io and leave the size
  // unchanged.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(base::kMaxDataFileSize, ' ');
  const auto padded_size = std::filesystem::file_size(path);
  identity = load_or_create_identity(path);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().kind(), ConnectionError::Kind::Io);
  EXPECT_EQ(std::filesystem::file_size(path), padded_size);
}

TEST_F(IdentityTest, EncodingIsCompactWithTheKeysInOrder) {
  // The fields are not real keys; encoding still succeeds, so this checks only the layout and key
  // order.
  auto encoded = encode_identity(SavedIdentity{1, "ab", "cd"});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(std::string(encoded->begin(), encoded->end()),
            R"({"version":1,"public_key":"ab","protected_private_key":"cd"})");
}

TEST_F(IdentityTest, ProtectionRoundTripsAndRefusesDamage) {
  const Bytes secret(32, 0x5c);
  auto sealed = dpapi_transform(secret, ProtectDirection::Protect);
  ASSERT_TRUE(sealed.has_value());
  // The sealed form must not contain the 32 secret bytes as one run.
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), secret.begin(), secret.end()), sealed->end());
  auto opened = dpapi_transform(ByteView(sealed->data(), sealed->size()), ProtectDirection::Unprotect);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(Bytes(opened->begin(), opened->end()), secret);

  crypto::SecretBytes damaged = *sealed;
  // Flipping the last sealed byte must make unprotection fail, as must a three-byte input.
  damaged[damaged.size() - 1] ^= 1;
  EXPECT_FALSE(dpapi_transform(ByteView(damaged.data(), damaged.size()), ProtectDirection::Unprotect).has_value());
  EXPECT_FALSE(dpapi_transform(Bytes{1, 2, 3}, ProtectDirection::Unprotect).has_value());
}

TEST(DeviceId, IsBrmAndTheLowercaseDigestOfContextAndKey) {
  const Bytes key(32, 0x09);
  const std::string id = device_id_for_key(key);
  // 68 = 4 characters for brm_ plus 64 hex digits for a 32-byte SHA-256 digest.
  EXPECT_EQ(id.size(), 68u);
  EXPECT_TRUE(is_device_id(id));
  const std::string context = "brindlemarch/device-id/x25519-pub/v1";
  // The digest covers the fixed context string first and then the key, and is written in lowercase
  // hex after brm_.
  EXPECT_EQ(id, "brm_" + to_hex(crypto::sha256({bytes_of(context), key})));
  // A different key must give a different id.
  EXPECT_NE(device_id_for_key(Bytes(32, 0x0a)), id);
}

}  // namespace
}  // namespace brm::secure
