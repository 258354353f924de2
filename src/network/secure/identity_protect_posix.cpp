// The host build's stand-in for the Windows data-protection API. It exists so the identity logic can be
// tested natively; it is not a product feature. Like DPAPI it binds the protected key to the current user:
// a 32-byte secret, made once per user in the host build's data folder and readable by its owner only,
// keys a ChaCha20-Poly1305 seal of the bytes. The plain key is never stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/host_folders.h"
#include "base/product.h"
#include "network/secure/identity.h"
#include "network/secure/identity_file.h"

namespace brm::secure {
namespace {

constexpr std::string_view kSecretFileName = "user-protection-secret-v1";
constexpr std::string_view kSealContext = "brindlemarch/host-protect/v1";
constexpr std::size_t kNonceSize = 12;

ByteView as_bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The host build's roaming data folder, as the window shell resolves it.
std::optional<std::filesystem::path> data_folder() {
  auto home = base::host_data_home();
  if (!home) return std::nullopt;
  return *home / base::kAppIdentifier;
}

// A secret that anyone but its owner can read protects nothing, so such a file is refused.
std::optional<crypto::SecretKey> read_secret(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    return std::nullopt;
  auto bytes = detail::read_whole_file(file);
  if (!bytes || bytes->size() != crypto::kKeySize) {
    if (bytes) crypto::wipe(bytes->data(), bytes->capacity());
    return std::nullopt;
  }
  crypto::SecretKey secret(*bytes);
  crypto::wipe(bytes->data(), bytes->capacity());
  return secret;
}

// Unprotecting never creates the secret: without it nothing protected before can be opened anyway.
std::optional<crypto::SecretKey> user_key(bool create) {
  const auto folder = data_folder();
  if (!folder) return std::nullopt;
  const std::filesystem::path file = *folder / kSecretFileName;
  if (create && !std::filesystem::exists(file)) {
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    crypto::SecretKey fresh;
    crypto::random_bytes(fresh.data(), fresh.size(), crypto::KeyLifetime::LongTerm);
    if (error || !detail::create_owner_only_file(file, fresh.view())) return std::nullopt;  // a racing winner is fine
  }
  auto secret = read_secret(file);
  if (!secret) return std::nullopt;
  crypto::Hash derived = crypto::hmac_sha256(secret->view(), {as_bytes(kSealContext)});
  crypto::SecretKey key(derived);
  crypto::wipe(derived.data(), derived.size());
  return key;
}

}  // namespace

std::expected<crypto::SecretBytes, ConnectionError> dpapi_transform(ByteView bytes, ProtectDirection direction) {
  if (bytes.size() >= (std::uint64_t{1} << 32)) return std::unexpected(ConnectionError::crypto());
  const bool protect = direction == ProtectDirection::Protect;
  const auto key = user_key(protect);
  if (!key) return std::unexpected(ConnectionError::crypto());
  crypto::ChaChaPoly aead;
  if (!aead.set_key(*key)) return std::unexpected(ConnectionError::crypto());

  std::array<std::uint8_t, kNonceSize> nonce{};
  if (protect) {
    crypto::random_bytes(nonce.data(), nonce.size());
    crypto::SecretBytes out(kNonceSize + bytes.size() + crypto::kTagSize);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    if (!aead.encrypt(nonce, as_bytes(kSealContext), bytes, out.data() + kNonceSize))
      return std::unexpected(ConnectionError::crypto());
    return out;
  }
  if (bytes.size() < kNonceSize + crypto::kTagSize) return std::unexpected(ConnectionError::crypto());
  std::copy_n(bytes.begin(), kNonceSize, nonce.begin());
  const ByteView sealed = bytes.subspan(kNonceSize);
  crypto::SecretBytes out(sealed.size() - crypto::kTagSize);
  if (!aead.decrypt(nonce, as_bytes(kSealContext), sealed, out.data()))
    return std::unexpected(ConnectionError::crypto());
  return out;
}

}  // namespace brm::secure
