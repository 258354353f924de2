// One process places a selection's virtual files; another pastes them through the OLE clipboard
// while the first feeds the bytes in pieces, or reads on while the placing thread ends: that end
// waits for no other program, and leaves none waiting for it.
#include <gtest/gtest.h>
#include <ole2.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "clipboard/clipboard_support.h"
#include "clipboard/fake_provider.h"
#include "clipboard/provider/file_clipboard_thread_win.h"
#include "clipboard/virtual_files/com_object_win.h"
#include "clipboard/virtual_files/virtual_file_stream_core.h"
#include "clipboard/windows/clipboard_access.h"
#include "support/async_test.h"
#include "support/child_process.h"

namespace brm::clipboard {
namespace {

using namespace std::chrono_literals;

constexpr const char* kParentVariable = "BRM_VIRTUAL_FILES_PARENT";
constexpr std::size_t kBigSize = 100'000;
constexpr std::size_t kPiece = 1'000;
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// An event both processes find by name, reset by the wait that it ends unless `manual`.
HANDLE named_event(const std::string& parent, const char* what, bool manual = false) {
  std::string name = "Local\\brm-virtual-files-" + parent + "-" + what;
  return ::CreateEventA(nullptr, manual, FALSE, name.c_str());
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

// A folder, a small file that arrived whole, and a large one whose bytes are still to come.
std::shared_ptr<testing::FakeProvider> arriving_photos() {
  auto provider = std::make_shared<testing::FakeProvider>(
      testing::make_manifest({{"Photos", files::EntryKind::directory, 0, {}},
                              {"Photos/a.jpg", files::EntryKind::file, 3, {}},
                              {"Photos/big.bin", files::EntryKind::file, kBigSize, {}}}),
      std::vector<std::string>{"", "abc", testing::byte_pattern(kBigSize)});
  provider->release(1, 3);
  return provider;
}

// A file-clipboard thread that placed `files`; empty, with the test failed, when it could not.
std::shared_ptr<FileClipboardThread> placing_thread(std::shared_ptr<FileContentsProvider> files) {
  auto thread = FileClipboardThread::start();
  if (!thread) {
    ADD_FAILURE() << thread.error();
    return nullptr;
  }
  boost::asio::io_context io;
  auto placed = test::run_until_done(io, (*thread)->set_files(clipboard_sequence_number(), std::move(files)));
  if (!placed) {
    ADD_FAILURE() << placed.error();
    return nullptr;
  }
  return std::move(*thread);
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
  auto provider = arriving_photos();
  auto thread = placing_thread(provider);
  ASSERT_TRUE(thread);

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
  EXPECT_NE(::SendMessageTimeoutW(thread->window(), WM_NULL, 0, 0, SMTO_BLOCK, 2'000, &answer), 0)
      << "the placing thread stopped answering while a read waited";

  // Commands wait in the queue while the thread serves the read: senders never block, and a
  // full queue refuses at once.
  for (std::size_t i = 0; i < kFileClipboardQueueCapacity; ++i) thread->release();
  boost::asio::io_context io;
  auto busy = test::run_until_done(io, thread->set_files(clipboard_sequence_number(), provider));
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

// The placing thread ends while the other process reads.
constexpr const char* kReaderVariable = "BRM_FILE_CLIPBOARD_READER";
constexpr LONG kArrivedFile = 1;   // of arriving_photos(): all its bytes are there
constexpr LONG kArrivingFile = 2;  // and none of its bytes ever come

struct ReaderEvents {
  explicit ReaderEvents(const std::string& parent)
      : reading(named_event(parent, "reader-reading", true)), done(named_event(parent, "reader-done", true)) {}
  ~ReaderEvents() {
    ::CloseHandle(reading);
    ::CloseHandle(done);
  }
  HANDLE reading;  // the reader has a stream and reads
  HANDLE done;     // the test is done with the reader
};

// Where the "copy" reader copies to: its first Write takes kStalledWrite, as a slow disk or a busy
// program may; it tells the test once it has begun.
constexpr DWORD kStalledWriteMs = 6'000;
class StallingTarget final : public IStream {
 public:
  explicit StallingTarget(HANDLE writing) : writing_(writing) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the reader's stack, for as long as the copy.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG cb, ULONG* written) override {
    if (!stalled_) {
      stalled_ = true;
      ::SetEvent(writing_);
      ::Sleep(kStalledWriteMs);
    }
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  HANDLE writing_;
  bool stalled_ = false;
};

// The reading process, as the other side of FileClipboardEnd:
// - "loop" reads in a loop, each round from OleGetClipboard on, so that it holds the clipboard open
//   for its GetData calls most of the time, until the test is done;
// - "keep" takes a stream, reads once and keeps it and the data object; once the test is done it
//   reads again, which must fail as on a disconnected object, and at once (the test's wait for this
//   process is bounded);
// - "wait" reads a file whose bytes never come, a read that ends only when the transfer does;
// - "copy" asks the stream of that file to copy itself to a stream of this process, whose first
//   Write stalls: the placing thread waits in that call, for this process, past the end. The rest of
//   the file never comes, so the copy can only fail.
TEST(FileClipboardReader, Reads) {
  const char* setting = std::getenv(kReaderVariable);
  if (setting == nullptr) GTEST_SKIP() << "the reading side of FileClipboardEnd; runs only in its child process";
  const std::string value = setting;
  const std::string parent = value.substr(0, value.find(':'));
  const std::string mode = value.substr(value.find(':') + 1);
  const ReaderEvents events(parent);
  ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
  const auto formats = register_virtual_file_formats().value();
  char buffer[4096];
  ULONG read = 0;
  if (mode == "loop") {
    while (::WaitForSingleObject(events.done, 0) == WAIT_TIMEOUT) {
      IDataObject* data = nullptr;
      if (::OleGetClipboard(&data) != S_OK) continue;
      if (IStream* stream = contents_stream(data, formats.file_contents, kArrivedFile)) {
        stream->Read(buffer, sizeof buffer, &read);
        stream->Release();
        ::SetEvent(events.reading);
      }
      data->Release();
    }
  } else {
    IDataObject* data = nullptr;
    ASSERT_EQ(::OleGetClipboard(&data), S_OK);
    IStream* stream = contents_stream(data, formats.file_contents, mode == "keep" ? kArrivedFile : kArrivingFile);
    ASSERT_NE(stream, nullptr);
    if (mode == "keep") {
      EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_FALSE);
      ::SetEvent(events.reading);
      ::WaitForSingleObject(events.done, INFINITE);
      LARGE_INTEGER start{};
      stream->Seek(start, STREAM_SEEK_SET, nullptr);
      const HRESULT again = stream->Read(buffer, sizeof buffer, &read);
      EXPECT_TRUE(testing::is_disconnection(again)) << "a read after the end answered " << std::hex << again;
    } else if (mode == "copy") {
      StallingTarget target(events.reading);
      ULARGE_INTEGER whole{};
      whole.QuadPart = kBigSize;
      EXPECT_TRUE(FAILED(stream->CopyTo(&target, whole, nullptr, nullptr)));
    } else {
      ::SetEvent(events.reading);
      EXPECT_TRUE(FAILED(stream->Read(buffer, sizeof buffer, &read)));
    }
    stream->Release();
    data->Release();
  }
  ::OleUninitialize();
}

struct EndCase {
  const char* reader;
  int rounds;
  // The transfer is left running, so that a read in progress never ends but by the end's own abort.
  bool transfer_runs_on;
  // The reader keeps the thread in a call past the destructor's bound: the thread is left to end
  // alone once the reader lets it go. In every other case the thread ends before the destructor returns.
  bool holds_the_thread;

  friend void PrintTo(const EndCase& end_case, std::ostream* out) { *out << end_case.reader; }
};

// Every round ends a file-clipboard thread and starts the next at once. Wine's RPC server stops
// listening when the last exported object of the process goes, and a thread that starts it again
// while the old listener still closes a reader's connection waits for it for good (in OleSetClipboard).
// An object kept exported for the whole test keeps one listener: the rounds stay apart.
class FileClipboardEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, &exported_), S_OK);
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, &marshaled_), S_OK);
    ASSERT_EQ(::CoMarshalInterface(marshaled_, IID_IStream, exported_, MSHCTX_LOCAL, nullptr, MSHLFLAGS_TABLESTRONG),
              S_OK);
  }
  void TearDown() override {
    if (marshaled_) {
      LARGE_INTEGER start{};
      marshaled_->Seek(start, STREAM_SEEK_SET, nullptr);
      ::CoReleaseMarshalData(marshaled_);
      marshaled_->Release();
    }
    if (exported_) exported_->Release();
    ::CoUninitialize();
  }

 private:
  IStream* exported_ = nullptr;
  IStream* marshaled_ = nullptr;
};

// The thread's own end, which the destructor may or may not have waited for.
struct OsThread {
  explicit OsThread(HWND window) {
    DWORD id = ::GetWindowThreadProcessId(window, nullptr);
    handle = ::OpenThread(SYNCHRONIZE, FALSE, id);
  }
  ~OsThread() {
    if (handle) ::CloseHandle(handle);
  }
  bool ended(DWORD wait_ms = 0) const { return ::WaitForSingleObject(handle, wait_ms) == WAIT_OBJECT_0; }
  HANDLE handle;
};

TEST_P(FileClipboardEnd, EndsWithinItsBoundAndTakesTheFilesOff) {
  const EndCase& end_case = GetParam();
  const std::string parent = std::to_string(::GetCurrentProcessId());
  const ReaderEvents events(parent);
  std::minstd_rand random(std::random_device{}());
  for (int round = 0; round < end_case.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::ResetEvent(events.reading);
    ::ResetEvent(events.done);
    const long live_before = live_virtual_file_objects();
    auto provider = arriving_photos();
    // The copy gets one stream read's worth of bytes, writes them, and then waits for the rest.
    if (std::string_view(end_case.reader) == "copy") provider->release(kArrivingFile, kStreamReadUnit);
    const std::weak_ptr<testing::FakeProvider> provided = provider;
    auto thread = placing_thread(provider);
    ASSERT_TRUE(thread);
    const OsThread os_thread(thread->window());
    ASSERT_NE(os_thread.handle, nullptr);
    auto child = testing::ChildProcess::start_self("FileClipboardReader.Reads", kReaderVariable,
                                                   parent + ":" + end_case.reader);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(::WaitForSingleObject(events.reading, 30'000), WAIT_OBJECT_0) << "the reader never read";
    // Anywhere in the reader's loop; a read that waits surely waits by then.
    std::this_thread::sleep_for(end_case.transfer_runs_on
                                    ? 300ms
                                    : std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
    if (!end_case.transfer_runs_on) provider->abort();
    provider.reset();

    // The last holder lets go, as the clipboard loop does at the program's end.
    std::shared_ptr<FileClipboardThread> last = std::move(thread);
    std::promise<void> destroyed;
    auto returned = destroyed.get_future();
    std::thread ending([&last, &destroyed] {
      last.reset();
      destroyed.set_value();
    });
    const bool in_time = returned.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the destructor did not return within 5 s";
    returned.wait();
    ending.join();
    // Whatever the thread does from now on, it does without the selection.
    EXPECT_TRUE(provided.expired()) << "the thread still holds the selection after its end";
    if (end_case.holds_the_thread) {
      EXPECT_FALSE(os_thread.ended()) << "the reader did not hold the thread past the bound";
    } else {
      EXPECT_TRUE(os_thread.ended()) << "the thread was left to end alone";
    }
    for (int i = 0; i < 100 && clipboard_has_remote_origin(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(clipboard_has_remote_origin()) << "our files are still on the clipboard";

    ::SetEvent(events.done);
    const auto reader_ended = child->wait_for(10s);
    ASSERT_TRUE(reader_ended.has_value()) << "the reader was still waiting for this process 10 s later";
    EXPECT_EQ(*reader_ended, 0);
    // A thread left to end alone gets there once the call that held it returned. OLE's clipboard is
    // one per process: the next thread must not start before.
    ASSERT_TRUE(os_thread.ended(10'000)) << "the thread never ended";
    EXPECT_EQ(live_virtual_file_objects(), live_before);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, FileClipboardEnd,
                         ::testing::Values(EndCase{"loop", 10, false, false}, EndCase{"keep", 1, true, false},
                                           EndCase{"wait", 1, true, false}, EndCase{"copy", 1, true, true}),
                         [](const auto& info) { return std::string(info.param.reader); });

}  // namespace
}  // namespace brm::clipboard
