// One process places a selection's virtual files; another pastes them through the OLE clipboard
// while the first feeds the bytes in pieces.
#include <gtest/gtest.h>
#include <ole2.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "clipboard/fake_provider.h"
#include "clipboard/provider/file_clipboard_thread_win.h"
#include "clipboard/windows/clipboard_access.h"
#include "support/async_test.h"
#include "support/child_process.h"

namespace brm::clipboard {
namespace {

constexpr const char* kParentVariable = "BRM_VIRTUAL_FILES_PARENT";
constexpr std::size_t kBigSize = 100'000;
constexpr std::size_t kPiece = 1'000;
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// An auto-reset event both processes find by name.
HANDLE named_event(const std::string& parent, const char* what) {
  std::string name = "Local\\brm-virtual-files-" + parent + "-" + what;
  return ::CreateEventA(nullptr, FALSE, FALSE, name.c_str());
}

struct Events {
  explicit Events(const std::string& parent)
      : reading(named_event(parent, "reading")), returned(named_event(parent, "returned")) {}
  ~Events() {
    ::CloseHandle(reading);
    ::CloseHandle(returned);
  }
  HANDLE reading;   // the consumer is about to read
  HANDLE returned;  // its read came back
};

std::string hglobal_bytes(IDataObject* data, std::uint16_t format) {
  FORMATETC request{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data->GetData(&request, &medium) != S_OK) return "(GetData failed)";
  std::string bytes(::GlobalSize(medium.hGlobal), '\0');
  std::memcpy(bytes.data(), ::GlobalLock(medium.hGlobal), bytes.size());
  ::GlobalUnlock(medium.hGlobal);
  ::ReleaseStgMedium(&medium);
  return bytes;
}

IStream* contents_stream(IDataObject* data, std::uint16_t format, LONG index) {
  FORMATETC request{format, nullptr, DVASPECT_CONTENT, index, TYMED_ISTREAM};
  STGMEDIUM medium{};
  if (data->GetData(&request, &medium) != S_OK || medium.tymed != TYMED_ISTREAM) return nullptr;
  return medium.pstm;
}

TEST(VirtualFilesOtherProcess, Paste) {
  const char* parent = std::getenv(kParentVariable);
  if (parent == nullptr) GTEST_SKIP() << "the pasting side of VirtualFilesAcrossProcesses; runs only in its child process";
  Events events(parent);
  ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
  auto formats = register_virtual_file_formats().value();
  EXPECT_TRUE(clipboard_has_remote_origin());

  IDataObject* data = nullptr;
  ASSERT_EQ(::OleGetClipboard(&data), S_OK);
  IEnumFORMATETC* listed = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &listed), S_OK);
  std::vector<std::uint16_t> seen;
  FORMATETC format;
  while (listed->Next(1, &format, nullptr) == S_OK) seen.push_back(format.cfFormat);
  listed->Release();
  for (std::uint16_t wanted : {formats.file_group_descriptor, formats.file_contents, formats.remote_origin}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), wanted), seen.end()) << wanted;
  }

  std::string descriptor = hglobal_bytes(data, formats.file_group_descriptor);
  EXPECT_EQ(descriptor.size(), 4u + 3 * 592);
  EXPECT_EQ(descriptor.substr(0, 4), std::string("\3\0\0\0", 4));
  EXPECT_EQ(hglobal_bytes(data, formats.remote_origin), "0b7e3c1d-5a2f-4e6b-8c9d-1e2f3a4b5c6d");

  char buffer[kPiece];
  ULONG read = 0;
  IStream* small = contents_stream(data, formats.file_contents, 1);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->Read(buffer, sizeof buffer, &read), S_FALSE);
  EXPECT_EQ(std::string(buffer, read), "abc");
  small->Release();

  IStream* big = contents_stream(data, formats.file_contents, 2);
  ASSERT_NE(big, nullptr);
  ::SetEvent(events.reading);
  HRESULT first = big->Read(buffer, kPiece, &read);
  ::SetEvent(events.returned);
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(read, kPiece);
  EXPECT_TRUE(std::string(buffer, read) == testing::byte_pattern(kPiece));

  ::SetEvent(events.reading);
  HRESULT second = big->Read(buffer, kPiece, &read);
  ::SetEvent(events.returned);
  EXPECT_EQ(second, kCancelled);
  big->Release();
  data->Release();
  ::OleUninitialize();
}

TEST(VirtualFilesAcrossProcesses, PasteWhileBytesArrive) {
  auto thread = FileClipboardThread::start();
  ASSERT_TRUE(thread.has_value()) << thread.error();
  auto provider = std::make_shared<testing::FakeProvider>(
      testing::make_manifest({{"Photos", files::EntryKind::directory, 0, {}},
                              {"Photos/a.jpg", files::EntryKind::file, 3, {}},
                              {"Photos/big.bin", files::EntryKind::file, kBigSize, {}}}),
      std::vector<std::string>{"", "abc", testing::byte_pattern(kBigSize)});
  provider->release(1, 3);
  boost::asio::io_context io;
  auto placed = test::run_until_done(io, (*thread)->set_files(clipboard_sequence_number(), provider));
  ASSERT_TRUE(placed.has_value()) << placed.error();

  const std::string parent = std::to_string(::GetCurrentProcessId());
  Events events(parent);
  auto child = testing::ChildProcess::start_self("VirtualFilesOtherProcess.Paste", kParentVariable, parent);
  ASSERT_NE(child, nullptr);

  // The read waits for bytes on the thread that placed the object; meanwhile that thread still
  // answers messages that other programs send it.
  ASSERT_EQ(::WaitForSingleObject(events.reading, 30'000), WAIT_OBJECT_0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(::WaitForSingleObject(events.returned, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the read did not wait";
  DWORD_PTR answer = 0;
  EXPECT_NE(::SendMessageTimeoutW((*thread)->window(), WM_NULL, 0, 0, SMTO_BLOCK, 2'000, &answer), 0)
      << "the placing thread stopped answering while a read waited";

  // Commands wait in the queue while the thread serves the read: senders never block, and a
  // full queue refuses at once.
  for (std::size_t i = 0; i < kFileClipboardQueueCapacity; ++i) (*thread)->release();
  auto busy = test::run_until_done(io, (*thread)->set_files(clipboard_sequence_number(), provider));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "Windows clipboard is busy");
  EXPECT_TRUE(clipboard_has_remote_origin());

  provider->release(2, kPiece);
  EXPECT_EQ(::WaitForSingleObject(events.returned, 500), WAIT_OBJECT_0) << "the read did not return with the bytes";

  ASSERT_EQ(::WaitForSingleObject(events.reading, 10'000), WAIT_OBJECT_0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  provider->abort();
  EXPECT_EQ(::WaitForSingleObject(events.returned, 500), WAIT_OBJECT_0) << "the read did not end within 500 ms of the cancel";

  EXPECT_EQ(child->wait(), 0);
  // The queued releases were handled once the read returned; the pasting process kept its stream.
  EXPECT_FALSE(clipboard_has_remote_origin());
}

}  // namespace
}  // namespace brm::clipboard
