// How fast another process pastes a received file through the OLE clipboard, next to the ceiling
// Wine and COM leave: a minimal data object serving the same bytes from a memory stream.
//
// Every round places one of the two objects, starts an independent reader process that takes the
// object with OleGetClipboard, asks for the file's FileContents stream and reads it to the end in
// fixed-size reads, and reports the rate. Rounds alternate between the two objects.
//
//   paste_read_bench_win [--rounds N] [--mib M] [--read-size BYTES]
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/provider/file_clipboard_thread_win.h"
#include "clipboard/windows/clipboard_access.h"
#include "files/progressive/progressive_files.h"

namespace {

using namespace brm;
using Clock = std::chrono::steady_clock;

// A byte depends only on its offset, so the writer and the reader derive the same expected byte
// without sharing data. For example, offset 0 gives 3 and offset 37 gives 262 mod 256 = 6.
std::uint8_t pattern_byte(std::uint64_t at) { return static_cast<std::uint8_t>(at * 7 + 3); }

// Fills count bytes as they would appear starting at offset from, so a buffer read mid-stream can
// be checked against its absolute position.
void fill_pattern(std::uint8_t* out, std::uint64_t from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = pattern_byte(from + i);
}

// Registering the same name returns the same format id in every process, so the parent and the
// reader process agree on it.
UINT file_contents_format() { return ::RegisterClipboardFormatW(L"FileContents"); }

// ---- the reader process ------------------------------------------------------------------------

// Reads entry 0 of whatever is on the clipboard; writes "<bytes> <seconds> <ok>" to `report`.
int run_reader(std::size_t read_size, const std::string& report) {
  // Each early return uses its own exit code, 2, 3 or 4, to mark the stage that failed. The parent
  // treats any nonzero code as a failed round.
  if (FAILED(::OleInitialize(nullptr))) return 2;
  IDataObject* data = nullptr;
  // The data object returned here is whatever another process placed on the clipboard, either the
  // program's object or the memory object.
  if (::OleGetClipboard(&data) != S_OK) return 3;
  // lindex 0 asks for the first file entry, and the medium must be a stream.
  FORMATETC request{static_cast<CLIPFORMAT>(file_contents_format()), nullptr, DVASPECT_CONTENT, 0, TYMED_ISTREAM};
  STGMEDIUM medium{};
  if (data->GetData(&request, &medium) != S_OK || medium.tymed != TYMED_ISTREAM) return 4;
  IStream* stream = medium.pstm;
  std::vector<std::uint8_t> buffer(read_size), expected(read_size);
  std::uint64_t total = 0;
  bool ok = true;
  const auto start = Clock::now();
  // Reads until a short read or a failure. With 30 MiB and 65,536-byte reads there are 480 full
  // reads, and then a read returning 0 ends the loop.
  for (;;) {
    ULONG got = 0;
    HRESULT result = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (FAILED(result)) {
      ok = false;
      break;
    }
    fill_pattern(expected.data(), total, got);
    // A mismatch marks the run bad but reading continues, so the byte count still reaches the end.
    if (std::memcmp(buffer.data(), expected.data(), got) != 0) ok = false;
    total += got;
    if (got < buffer.size()) break;
  }
  // The time covers only the reads, not OLE setup or fetching the clipboard.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stream->Release();
  data->Release();
  ::OleUninitialize();
  // Written as three space-separated fields for start_reader_and_wait to parse.
  std::ofstream(report) << total << ' ' << seconds << ' ' << (ok ? 1 : 0) << '\n';
  return 0;
}

struct ReaderFigures {
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool ok = false;
};

// Removes any old report first, so a report left by an earlier round cannot pass for this one. It
// then starts this same executable in reader mode and blocks until it exits.
std::optional<ReaderFigures> start_reader_and_wait(std::size_t read_size, const std::filesystem::path& report) {
  std::filesystem::remove(report);
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep paths with spaces whole. The child's main sees --reader followed by the read
  // size and the report path.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --reader " + std::to_wstring(read_size) + L" \"" +
                         report.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return std::nullopt;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  // Starts at 1, so if the exit code cannot be read, the round counts as failed.
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (code != 0) {
    std::fprintf(stderr, "reader failed with %lu\n", static_cast<unsigned long>(code));
    return std::nullopt;
  }
  ReaderFigures figures;
  int ok = 0;
  std::ifstream in(report);
  // A missing or malformed report gives nullopt.
  if (!(in >> figures.bytes >> figures.seconds >> ok)) return std::nullopt;
  figures.ok = ok == 1;
  return figures;
}

// ---- the ceiling: a minimal data object over a memory stream -----------------------------------

class MemoryDataObject final : public IDataObject {
 public:
  // Does not take ownership of the HGLOBAL: main frees it after every placement has ended.
  explicit MemoryDataObject(HGLOBAL bytes) : bytes_(bytes) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The destructor is private, so the last Release is the only way the object is destroyed.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_POINTER;
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    // A stream of its own over the shared bytes: each reader gets its own position.
    IStream* stream = nullptr;
    // FALSE leaves the HGLOBAL alive when the stream is released, so the same bytes serve every
    // round.
    HRESULT created = ::CreateStreamOnHGlobal(bytes_, FALSE, &stream);
    if (FAILED(created)) return created;
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = stream;
    // With no pUnkForRelease, the receiver releases the stream itself.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Only FileContents as a stream is accepted. lindex is not checked, so any entry index gets the
  // same bytes.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format) return E_POINTER;
    if (format->cfFormat != file_contents_format() || !(format->tymed & TYMED_ISTREAM)) return DV_E_FORMATETC;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // Lists the single format it serves, with lindex -1.
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC format{static_cast<CLIPFORMAT>(file_contents_format()), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    return ::SHCreateStdEnumFmtEtc(1, &format, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  ~MemoryDataObject() = default;
  // Starts at 1 for the creator's reference, which the placement thread drops when it ends.
  std::atomic<ULONG> references_{1};
  HGLOBAL bytes_;
};

// Places the minimal object from a thread of its own, which serves the reader's calls until it ends.
class MemoryPlacement {
 public:
  // Blocks until the thread has set the clipboard, so ok() is meaningful and the reader starts
  // only after placement.
  explicit MemoryPlacement(HGLOBAL bytes) {
    HANDLE placed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, bytes, placed] {
      ::OleInitialize(nullptr);
      MSG message;
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue the quit message goes to
      // Written before the event is signalled, so the destructor's PostThreadMessageW sees the
      // right id.
      thread_id_ = ::GetCurrentThreadId();
      auto* object = new MemoryDataObject(bytes);
      // The message loop below dispatches the calls that the reader process makes into this
      // thread's apartment. Without it, the reader's calls would not be served.
      ok_ = ::OleSetClipboard(object) == S_OK;
      ::SetEvent(placed);
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      // Clears the clipboard only if this object is still on it, so a later placement by another
      // owner is left untouched.
      if (::OleIsCurrentClipboard(object) == S_OK) ::OleSetClipboard(nullptr);
      // Drops the creator's reference. The object is deleted once OLE and any readers have
      // released theirs.
      object->Release();
      ::OleUninitialize();
    });
    ::WaitForSingleObject(placed, INFINITE);
    ::CloseHandle(placed);
  }
  // WM_QUIT makes GetMessageW return 0, which ends the loop. The join then waits for the clipboard
  // cleanup.
  ~MemoryPlacement() {
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  bool ok_ = false;
};

// ---- the program's object: a complete received file in a staging folder -----------------------

std::shared_ptr<files::ProgressiveFiles> staged_file(const std::filesystem::path& cache, std::uint64_t size) {
  // Stages one complete file: the manifest names the single entry big.bin of size bytes, and the
  // pattern is written into the staging folder. Then progress, completion and finish are recorded,
  // so the provider serves it as a fully received file. Any failure gives nullptr.
  auto fs = files::system_file_system();
  files::Manifest manifest{"5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f",
                           "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b",
                           "brm_" + std::string(64, 'a'),
                           {"big.bin"},
                           {{"big.bin", files::EntryKind::file, size, std::nullopt}},
                           1,
                           size};
  auto prepared = files::prepare_progressive_files(fs, cache.string(), manifest, base::CancellationToken());
  if (!prepared) return nullptr;
  auto provider = *prepared;
  auto file = fs->create_new_file(files::join_path(provider->staging_path(), "big.bin"));
  if (!file) return nullptr;
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    // The last block may be short. For example, a size of 1.5 MiB writes 1 MiB, then 512 KiB.
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    // Filled at the file offset done, so the reader's position-based check holds.
    fill_pattern(block.data(), done, count);
    if (!(*file)->write_all(std::span<const std::uint8_t>(block.data(), count))) return nullptr;
  }
  if (!(*file)->flush()) return nullptr;
  // Closes the file before the provider records it as complete.
  file->reset();
  if (provider->record_progress(0, size) != files::kTransferOk || provider->complete_file(0) != files::kTransferOk ||
      provider->finish() != files::kTransferOk)
    return nullptr;
  return provider;
}

bool place_program_object(clipboard::FileClipboardThread& thread, std::shared_ptr<files::ProgressiveFiles> files) {
  boost::asio::io_context io;
  // Starts as an error, so a coroutine that never finishes counts as a failed placement.
  std::expected<void, std::string> placed = std::unexpected("not run");
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        placed = co_await thread.set_files(clipboard::clipboard_sequence_number(), files);
      },
      boost::asio::detached);
  // Runs the placement to completion on this thread before returning.
  io.run();
  if (!placed) std::fprintf(stderr, "placing failed: %s\n", placed.error().c_str());
  return placed.has_value();
}

// Takes the upper middle for an even count. main calls it only after at least one round has
// succeeded.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// For example, 30 MiB read in 0.5 s gives 60 MiB/s.
double mib_per_second(const ReaderFigures& figures) {
  return static_cast<double>(figures.bytes) / (1024.0 * 1024.0) / figures.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t read_size = 65'536;
  int rounds = 5;
  std::uint64_t mib = 30;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The child's mode is checked first and exits with run_reader's code, so the reader never
    // enters the benchmark below.
    if (arg == "--reader" && i + 2 < argc) return run_reader(std::strtoull(argv[i + 1], nullptr, 10), argv[i + 2]);
    if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (arg == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--read-size" && i + 1 < argc) read_size = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: paste_read_bench_win [--rounds N] [--mib M] [--read-size BYTES]\n");
      return 2;
    }
  }
  // atoi and strtoull return 0 for text that is not a number, so bad values end up rejected here.
  if (rounds < 1 || mib == 0 || read_size == 0) return 2;
  // For example, 30 MiB gives 31,457,280 bytes.
  const std::uint64_t size = mib << 20;

  const auto scratch = std::filesystem::temp_directory_path() / ("brm-paste-bench-" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(scratch / "cache");
  const auto report = scratch / "reader.txt";

  // CreateStreamOnHGlobal needs a movable block. The same block serves every round's memory
  // object.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return 1;
  fill_pattern(static_cast<std::uint8_t*>(::GlobalLock(memory)), 0, size);
  ::GlobalUnlock(memory);

  // Holds the same pattern as the memory block, so one check in the reader fits both objects.
  auto files = staged_file(scratch / "cache", size);
  if (!files) {
    std::fprintf(stderr, "cannot stage the file\n");
    return 1;
  }
  // Started once and reused by every round's placement.
  auto thread = clipboard::FileClipboardThread::start();
  if (!thread) {
    std::fprintf(stderr, "%s\n", thread.error().c_str());
    return 1;
  }

  std::printf("paste through OLE, independent reader process: %llu MiB, %zu-byte reads, %d rounds\n",
              static_cast<unsigned long long>(mib), read_size, rounds);
  std::vector<double> ceiling, program;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    std::optional<ReaderFigures> memory_read, program_read;
    // The program's object goes first: under Wine, once another thread of this process has placed
    // data on the OLE clipboard and ended, a first placement from a new thread fails.
    if (place_program_object(**thread, files)) program_read = start_reader_and_wait(read_size, report);
    {
      // The scope ends the placement thread, which clears the memory object from the clipboard
      // before the next round places the program's object.
      MemoryPlacement placement(memory);
      if (placement.ok()) memory_read = start_reader_and_wait(read_size, report);
      else std::fprintf(stderr, "placing the memory stream failed\n");
    }
    // A round fails if either reader failed to run, saw wrong bytes, or read less than the whole
    // file. The first failure ends the loop.
    if (!memory_read || !program_read || !memory_read->ok || !program_read->ok || memory_read->bytes != size ||
        program_read->bytes != size) {
      std::fprintf(stderr, "round %d: a reader failed or read wrong bytes\n", round + 1);
      failed = true;
      break;
    }
    ceiling.push_back(mib_per_second(*memory_read));
    program.push_back(mib_per_second(*program_read));
    std::printf("round %d: memory stream %.2f MiB/s, program's stream %.2f MiB/s\n", round + 1, ceiling.back(),
                program.back());
    // Flushes so each round's line shows up as it finishes, even when the output is redirected.
    std::fflush(stdout);
  }
  // Stops the clipboard thread before dropping the staged files it may still be serving.
  thread->reset();
  files.reset();
  ::GlobalFree(memory);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (failed) return 1;
  // The ratio compares the program's median to the memory stream's median, which is the ceiling.
  const double ceiling_median = median(ceiling), program_median = median(program);
  std::printf("median: memory stream %.2f MiB/s, program's stream %.2f MiB/s = %.0f %% of the memory stream\n",
              ceiling_median, program_median, 100.0 * program_median / ceiling_median);
  return 0;
}
