// The host build's stand-ins, as the clipboard service's tests will use them.
#include "clipboard/windows/host_clipboard.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "clipboard/fake_provider.h"
#include "clipboard/provider/file_clipboard_thread.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/clipboard_monitor.h"
#include "support/async_test.h"

namespace brm::clipboard {
namespace {

TEST(HostClipboard, PlacedVirtualFilesAreReadThroughTheProvider) {
  // The monitor is started before anything is placed, so that the change the placement raises is
  // queued for it.
  auto monitor = ClipboardMonitor::start().value();
  auto clipboard = start_file_clipboard_thread().value();
  auto provider = std::make_shared<testing::FakeProvider>(
      testing::make_manifest({{"notes.txt", files::EntryKind::file, 5, {}}}), std::vector<std::string>{"hello"});
  provider->release_all();
  boost::asio::io_context io;
  // The current sequence number is passed along with the provider, and the io_context runs until
  // the placement completes.
  ASSERT_TRUE(test::run_until_done(io, clipboard->set_files(clipboard_sequence_number(), provider)).has_value());

  // Reading back the contents yields the very provider that was placed, plus an origin marker as
  // long as the manifest's event id.
  auto contents = host::contents();
  ASSERT_EQ(contents.virtual_files, provider);
  EXPECT_EQ(contents.remote_origin->size(), provider->manifest().event_id.size());
  std::byte bytes[8];
  // Reads file 0 from offset 1 into 8 bytes: "hello" has only 4 bytes left there, so 4 comes back.
  EXPECT_EQ(std::get<std::size_t>(contents.virtual_files->read_at(0, 1, bytes, sizeof bytes)), 4u);
  // Placing raised a change like any other, and it is known as ours.
  EXPECT_TRUE(monitor->notifications().try_recv().has_value());
  EXPECT_TRUE(clipboard->is_own_change());

  // A text copy replaces the placement, so the origin marker is gone and the new sequence number
  // is not recorded as one of ours.
  host::set_text("copied by the user");
  EXPECT_FALSE(clipboard_has_remote_origin());
  EXPECT_FALSE(clipboard->is_own_change());
}

}  // namespace
}  // namespace brm::clipboard
