// Where a received selection is offered to the system as virtual files, and taken off again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "clipboard/virtual_files/file_contents_provider.h"

namespace brm::clipboard {

// On Windows the file-clipboard thread; in the host build a stand-in that keeps the placed
// selection for tests to read.
class VirtualClipboard {
 public:
  virtual ~VirtualClipboard() = default;

  // Places the selection's virtual files, unless the clipboard changed after `sequence` other than
  // by our own placement or release. Fails with the user's sentence ("Clipboard changed before files arrived", ...).
  virtual boost::asio::awaitable<std::expected<void, std::string>> set_files(
      std::uint32_t sequence, std::shared_ptr<FileContentsProvider> files) = 0;

  // Takes our virtual files off the clipboard if they are still there. Never waits, never fails: a
  // clipboard that another program holds open is tried again until the files are off.
  virtual void release() = 0;

  // True when the clipboard's current sequence number was left by our own placement or release
  // rather than by a copy of the user's: such a change must neither cancel a fetch nor be sent.
  // The number is read only while no placement or release of ours is under way.
  virtual bool is_own_change() const = 0;
};

}  // namespace brm::clipboard
