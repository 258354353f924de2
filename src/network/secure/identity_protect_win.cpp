// The Windows data-protection API for the identity file's private key, bound to the current user.
#include <windows.h>
#include <dpapi.h>

#include <limits>

#include "network/secure/identity.h"

namespace brm::secure {
namespace {

// The system's output buffer, wiped (when it may hold a plain key) and released with LocalFree.
class SystemBlob {
 public:
  explicit SystemBlob(bool wipe) : wipe_(wipe) {}
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (blob.pbData == nullptr) return;
    if (wipe_) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
  DATA_BLOB blob{};

 private:
  bool wipe_;
};

}  // namespace

std::expected<crypto::SecretBytes, ConnectionError> dpapi_transform(ByteView bytes, ProtectDirection direction) {
  if (bytes.size() > std::numeric_limits<DWORD>::max()) return std::unexpected(ConnectionError::crypto());
  DATA_BLOB input{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
  const bool protect = direction == ProtectDirection::Protect;
  SystemBlob output(/*wipe=*/!protect);
  const BOOL ok = protect ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                             &output.blob)
                          : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &output.blob);
  if (!ok || output.blob.pbData == nullptr) return std::unexpected(ConnectionError::crypto());
  return crypto::SecretBytes(output.blob.pbData, output.blob.pbData + output.blob.cbData);
}

}  // namespace brm::secure
