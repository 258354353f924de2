/*
 * Tests the trusted-peer record: the two creation rules, saving into folders that do not exist
 * yet, strict loading, and deletion. A load yields an error, an empty optional when there is no
 * file, or the peer. Content that breaks the format fails with Kind::Frame; unreadable files,
 * invalid UTF-8 and oversized files fail with Kind::Io. Each file test works in its own
 * TempFolder, so no state is shared between tests.
 */
#include "network/discovery/trusted_peer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/data_file.h"
#include "support/temp_folder.h"

namespace brm::discovery {
namespace {

using Kind = secure::ConnectionError::Kind;

// Builds "brm_" plus 64 lower-case characters, 68 in all. The "short id" case cuts this to 67 and
// the "upper-case id" case uses 'A'; both are rejected.
const std::string kId = "brm_" + std::string(32, 'a') + std::string(32, '7');
const std::string kName = "Desk \xC3\xBC \"2\"";  // non-ASCII and a quote to escape

// Writes compact JSON with no escaping. The version is spliced in raw, so cases can pass 1.0, -1
// or a quoted "1" as it stands.
std::string record(std::string_view version, std::string_view id, std::string_view name) {
  return "{\"version\":" + std::string(version) + ",\"peer\":{\"id\":\"" + std::string(id) + "\",\"name\":\"" +
         std::string(name) + "\"}}";
}

// Calls value() on the result, so the arguments must satisfy both creation rules.
TrustedPeer make_peer(const std::string& id = kId, const std::string& name = kName) {
  return TrustedPeer::create(id, name).value();
}

TEST(TrustedPeer, CreateChecksBothRules) {
  EXPECT_EQ(make_peer().id(), kId);
  // A name that is only spaces and an id with upper-case letters are both refused as Frame errors.
  EXPECT_EQ(TrustedPeer::create(kId, "   ").error().kind(), Kind::Frame);
  EXPECT_EQ(TrustedPeer::create("brm_" + std::string(64, 'A'), kName).error().kind(), Kind::Frame);
}

TEST(TrustedPeerFile, SavedIntoMissingFoldersAndReadBackExactly) {
  testing::TempFolder folder;
  const auto path = folder / "data" / "app" / std::string(kTrustedPeerFileName);
  ASSERT_TRUE(save_trusted_peer(path, make_peer()));
  EXPECT_EQ(testing::read_file(path),
            "{\"version\":1,\"peer\":{\"id\":\"" + kId + "\",\"name\":\"Desk \xC3\xBC \\\"2\\\"\"}}");
  auto loaded = load_trusted_peer(path);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, make_peer());

  // A second pairing replaces the record whole and leaves no temporary file.
  const auto other = make_peer("brm_" + std::string(64, '0'), "  Laptop");
  ASSERT_TRUE(save_trusted_peer(path, other));
  EXPECT_EQ(load_trusted_peer(path).value(), other);
  // Lists the folder after the second save. Only the trust file may be there, so whatever the save
  // wrote on the way has been moved into place or removed.
  EXPECT_EQ(std::vector<std::string>{std::string(kTrustedPeerFileName)},
            [&] {
              std::vector<std::string> names;
              for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
                names.push_back(entry.path().filename().string());
              return names;
            }());
}

TEST(TrustedPeerFile, MissingFileMeansNoTrustedPc) {
  testing::TempFolder folder;
  // Even the parent folder is absent, yet loading succeeds with an empty optional rather than an
  // error.
  auto loaded = load_trusted_peer(folder / "absent" / std::string(kTrustedPeerFileName));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

struct ContentCase {
  const char* what;
  std::string content;
  std::optional<Kind> error;  // none: loads
};

// Accepted forms are keys in any order with white space, and the array form [version,[id,name]];
// leading spaces in a name are kept. Refused are unknown or repeated keys, any version but the
// integer 1, a name that is not text or is blank, a name with a control escape, 81 code points,
// trailing text and a byte order mark. Only invalid UTF-8 is Io. A blank name here includes a
// no-break space.
TEST(TrustedPeerFile, ReadsOnlyTheStrictRecord) {
  const std::string name = "Desk";
  const ContentCase cases[] = {
      {"compact", record("1", kId, name), std::nullopt},
      {"white space around tokens and after", " {\"peer\" : {\"name\":\"Desk\", \"id\":\"" + kId +
                                                  "\"},\n\"version\": 1 }\r\n \t",
       std::nullopt},
      {"array form", "[1,[\"" + kId + "\",\"Desk\"]]", std::nullopt},
      {"leading spaces kept in the name", record("1", kId, "  Desk"), std::nullopt},
      {"extra outer key", "{\"version\":1,\"peer\":{\"id\":\"" + kId + "\",\"name\":\"Desk\"},\"x\":0}", Kind::Frame},
      {"extra peer key", "{\"version\":1,\"peer\":{\"id\":\"" + kId + "\",\"name\":\"Desk\",\"x\":0}}", Kind::Frame},
      {"missing peer", "{\"version\":1}", Kind::Frame},
      {"missing name", "{\"version\":1,\"peer\":{\"id\":\"" + kId + "\"}}", Kind::Frame},
      {"repeated key", "{\"version\":1,\"version\":1,\"peer\":{\"id\":\"" + kId + "\",\"name\":\"Desk\"}}",
       Kind::Frame},
      {"version 2", record("2", kId, name), Kind::Frame},
      {"version 0", record("0", kId, name), Kind::Frame},
      {"version 300", record("300", kId, name), Kind::Frame},
      {"version -1", record("-1", kId, name), Kind::Frame},
      {"version 1.0", record("1.0", kId, name), Kind::Frame},
      {"version as text", record("\"1\"", kId, name), Kind::Frame},
      {"name not a string", "{\"version\":1,\"peer\":{\"id\":\"" + kId + "\",\"name\":7}}", Kind::Frame},
      {"upper-case id", record("1", "brm_" + std::string(64, 'A'), name), Kind::Frame},
      {"short id", record("1", kId.substr(0, 67), name), Kind::Frame},
      {"blank name", record("1", kId, " \xC2\xA0 "), Kind::Frame},
      {"control in name", record("1", kId, "Desk\\u0085"), Kind::Frame},
      {"81 code points", record("1", kId, std::string(81, 'n')), Kind::Frame},
      {"short array", "[1]", Kind::Frame},
      {"long array", "[1,[\"" + kId + "\",\"Desk\"],2]", Kind::Frame},
      {"text after the object", record("1", kId, name) + "x", Kind::Frame},
      {"two objects", record("1", kId, name) + record("1", kId, name), Kind::Frame},
      {"not JSON", "version=1", Kind::Frame},
      {"empty file", "", Kind::Frame},
      {"byte order mark", "\xEF\xBB\xBF" + record("1", kId, name), Kind::Frame},
      {"not UTF-8", record("1", kId, "Desk\xFF"), Kind::Io},
  };
  testing::TempFolder folder;
  const auto path = folder / std::string(kTrustedPeerFileName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case rewrites the same path, so each load sees only that case's bytes.
    testing::write_file(path, c.content);
    auto loaded = load_trusted_peer(path);
    if (c.error) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind(), *c.error);
    } else {
      // Prints "none" when the load succeeded but found no record.
      ASSERT_TRUE(loaded && *loaded) << (loaded ? "none" : loaded.error().debug_string());
      EXPECT_EQ((*loaded)->id(), kId);
    }
  }
}

TEST(TrustedPeerFile, ReadFailureIsIo) {
  testing::TempFolder folder;
  const auto path = folder / std::string(kTrustedPeerFileName);
  // Creates a folder at the file's path: it exists but cannot be read as a file, so the load fails
  // as Io.
  std::filesystem::create_directory(path);  // exists, but cannot be read as a file
  auto loaded = load_trusted_peer(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), Kind::Io);

  // A record that would parse, but in a file longer than any trust file can be.
  std::filesystem::remove(path);
  ASSERT_TRUE(save_trusted_peer(path, make_peer()));
  // Appending kMaxDataFileSize spaces pushes the file past the size limit. Trailing white space
  // alone would still parse, so the Io error must come from the size check.
  testing::write_file(path, testing::read_file(path) + std::string(base::kMaxDataFileSize, ' '));
  loaded = load_trusted_peer(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), Kind::Io);
}

TEST(TrustedPeerFile, FailedSaveKeepsTheOldState) {
  testing::TempFolder folder;
  // A path without a folder is refused before anything is touched.
  EXPECT_EQ(save_trusted_peer(std::string(kTrustedPeerFileName), make_peer()).error().kind(), Kind::Frame);

  // The folder cannot be created: a file stands where it should be.
  testing::write_file(folder / "blocker", "x");
  EXPECT_EQ(save_trusted_peer(folder / "blocker" / std::string(kTrustedPeerFileName), make_peer()).error().kind(),
            Kind::Io);

  // The move cannot replace a folder: nothing left behind but the folder.
  const auto target = folder / "target";
  std::filesystem::create_directory(target);
  testing::write_file(target / "inside", "x");
  // Saving onto a non-empty folder fails when the file is moved into place. folder.names() then
  // shows that no temporary file was left beside "blocker" and "target".
  EXPECT_EQ(save_trusted_peer(target, make_peer()).error().kind(), Kind::Io);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"blocker", "target"}));
}

TEST(TrustedPeerFile, DeleteRemovesTheFileAndToleratesItsAbsence) {
  testing::TempFolder folder;
  const auto path = folder / std::string(kTrustedPeerFileName);
  ASSERT_TRUE(save_trusted_peer(path, make_peer()));
  EXPECT_TRUE(delete_trusted_peer(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Deleting a file that is already gone still reports success.
  EXPECT_TRUE(delete_trusted_peer(path));

  // Something that cannot be deleted stays, and the failure is reported.
  std::filesystem::create_directory(path);
  testing::write_file(path / "inside", "x");
  // A folder that still has contents cannot be removed as the trust file, so the delete fails as
  // Io.
  auto deleted = delete_trusted_peer(path);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), Kind::Io);
  EXPECT_TRUE(std::filesystem::exists(path / "inside"));
}

}  // namespace
}  // namespace brm::discovery
