// The host build's stand-in for the data-protection API: bound to the user, never storing a key in the clear.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "network/secure/identity.h"
#include "network/secure/identity_support.h"

namespace brm::secure {
namespace {

// Adds the path of a named user's protection secret inside the data folder that use_user points
// XDG_DATA_HOME at.
class HostProtectionTest : public testing::IdentityFolder {
 protected:
  std::filesystem::path secret(const std::string& user) const {
    return folder().parent_path() / "users" / user / "com.zephyrgrain.brindlemarch" / "user-protection-secret-v1";
  }
};

TEST_F(HostProtectionTest, AFileFromAnotherUserFailsAtUnprotection) {
  const auto path = folder() / "identity-v1.json";
  ASSERT_TRUE(load_or_create_identity(path).has_value());
  // Pointing XDG_DATA_HOME at a second user selects a different secret, so the file created under
  // the first user must fail with the crypto error.
  use_user("second");
  auto elsewhere = load_or_create_identity(path);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error(), ConnectionError::crypto());
}

TEST_F(HostProtectionTest, TheUserSecretIsPrivateAndRefusedOtherwise) {
  const auto path = folder() / "identity-v1.json";
  ASSERT_TRUE(load_or_create_identity(path).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(secret("first").c_str(), &info), 0);
  // The secret file must be created readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ::chmod(secret("first").c_str(), 0644);
  auto exposed = load_or_create_identity(path);
  ASSERT_FALSE(exposed.has_value());
  EXPECT_EQ(exposed.error(), ConnectionError::crypto());
}

}  // namespace
}  // namespace brm::secure
