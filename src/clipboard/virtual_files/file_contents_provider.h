// How the virtual files read contents that may still be arriving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "clipboard/virtual_files/hresult.h"
#include "manifest/manifest.h"

namespace brm::clipboard {

// Implemented by the received selection's progress state; held by the virtual-file data object and
// its streams. Every method may block and is called from any thread.
class FileContentsProvider {
 public:
  virtual ~FileContentsProvider() = default;

  // Bytes read into `buffer` (0 at the end of the file), or a failing HResult. Waits until at least
  // one byte at `offset` may be handed out.
  virtual std::variant<std::size_t, HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                                     std::size_t length) = 0;
  // Waits until the entry may be pasted (empty files wait for completion); S_OK, E_ABORT or
  // ERROR_CANCELLED.
  virtual HResult wait_ready(std::size_t index) = 0;
  virtual void abort() = 0;

  // The selection these contents belong to; the file-clipboard thread builds the descriptor and
  // the origin marker from it.
  virtual const files::Manifest& manifest() const = 0;
};

}  // namespace brm::clipboard
