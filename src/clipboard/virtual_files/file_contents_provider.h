// How the virtual files read contents that may still be arriving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "clipboard/virtual_files/hresult.h"
#include "manifest/manifest.h"

namespace brm::clipboard {

// What the virtual-file data object and its streams read through. Every method may block and is
// called from any thread.
class FileContents {
 public:
  virtual ~FileContents() = default;

  // Bytes read into `buffer` (0 at the end of the file), or a failing HResult. Waits until at least
  // one byte at `offset` may be handed out.
  virtual std::variant<std::size_t, HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                                     std::size_t length) = 0;
  // Waits until the entry may be pasted (empty files wait for completion); S_OK, E_ABORT or
  // ERROR_CANCELLED.
  virtual HResult wait_ready(std::size_t index) = 0;

  // The answers read_at and wait_ready would give, when they can be given without waiting; empty
  // when the call would wait. A thread that must not stop serving its messages hands only the
  // waiting calls to a helper thread, which costs milliseconds a call under Wine.
  virtual std::optional<std::variant<std::size_t, HResult>> try_read_at(std::size_t, std::uint64_t, std::byte*,
                                                                        std::size_t) {
    return std::nullopt;
  }
  virtual std::optional<HResult> try_ready(std::size_t) { return std::nullopt; }
  virtual void abort() = 0;
};

// Implemented by the received selection's progress state: its contents, and the selection they
// belong to, from which the file-clipboard thread builds the descriptor and the origin marker.
class FileContentsProvider : public FileContents {
 public:
  virtual const files::Manifest& manifest() const = 0;
};

}  // namespace brm::clipboard
