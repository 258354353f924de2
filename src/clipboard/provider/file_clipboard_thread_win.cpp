#include "clipboard/provider/file_clipboard_thread_win.h"

#include <ole2.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

#include "clipboard/virtual_files/virtual_file_objects_win.h"
#include "shell/win_util_win.h"

namespace brm::clipboard {
namespace {

constexpr wchar_t kClassName[] = L"BrindlemarchVirtualClipboard";

// Runs `call` on a helper thread while this thread keeps handling sent messages (never posted
// ones, so no command or COM call re-enters here). Explorer's reads arrive on the thread that
// placed the object; a read that waits for bytes must not stall other programs' clipboard calls,
// which send messages to that thread's windows.
template <class Result, class Call>
Result call_serving_sent_messages(Call call) {
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) return call();
  std::optional<Result> result;
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        result.emplace(call());
      } catch (...) {
        result.emplace(Result(kEFail));
      }
      ::SetEvent(done);
    });
  } catch (...) {
    ::CloseHandle(done);
    return call();
  }
  while (::MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_SENDMESSAGE, 0) == WAIT_OBJECT_0 + 1) {
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  helper.join();
  ::CloseHandle(done);
  return std::move(*result);
}

// The selection as the placed object reads it. Each call borrows the provider for itself, and fails
// at once as a cut-off object would once the provider was taken back. Calls that would wait are
// served as above when they arrive on the placing thread. Every read of another process arrives
// there, and a helper thread costs milliseconds under Wine, so calls answered at once (bytes already
// staged) stay on it.
class ServingProvider final : public FileContents {
 public:
  ServingProvider(std::shared_ptr<LentProvider> lent, DWORD placing_thread)
      : lent_(std::move(lent)), placing_thread_(placing_thread) {}

  std::variant<std::size_t, HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                             std::size_t length) override {
    auto provider = lent_->borrow();
    if (!provider) return HandedOutObjects::kCutOff;
    auto call = [&] { return provider->read_at(index, offset, buffer, length); };
    if (::GetCurrentThreadId() != placing_thread_) return call();
    if (auto at_once = provider->try_read_at(index, offset, buffer, length)) return *at_once;
    return call_serving_sent_messages<std::variant<std::size_t, HResult>>(call);
  }
  HResult wait_ready(std::size_t index) override {
    auto provider = lent_->borrow();
    if (!provider) return HandedOutObjects::kCutOff;
    auto call = [&] { return provider->wait_ready(index); };
    if (::GetCurrentThreadId() != placing_thread_) return call();
    if (auto at_once = provider->try_ready(index)) return *at_once;
    return call_serving_sent_messages<HResult>(call);
  }
  void abort() override {
    if (auto provider = lent_->borrow()) provider->abort();
  }

 private:
  const std::shared_ptr<LentProvider> lent_;
  const DWORD placing_thread_;
};

std::uint32_t read_sequence() { return ::GetClipboardSequenceNumber(); }

void release_data_object(IDataObject* object) { object->Release(); }
using DataObjectRef = shell::win::Owned<IDataObject*, &release_data_object>;

// A release that finds the clipboard busy is tried again after each message this thread handles,
// for a little while each time, and once on a timer when no message comes.
constexpr UINT_PTR kReleaseRetryTimer = 1;
constexpr UINT kReleaseRetryMs = 20;
constexpr ULONGLONG kReleaseAttemptsMs = 5;
// How long the end tries to take our files off the clipboard, and then how long it serves calls
// that are still queued; these count as served once nothing has come for a while.
constexpr ULONGLONG kReleaseAtEndMs = 1500;
constexpr ULONGLONG kServeAtEndMs = 1000;
constexpr DWORD kQuietMs = 100;
// How long the last holder waits for the selections to come back and the thread to end.
constexpr std::chrono::seconds kEndBound{4};

struct ThreadState {
  base::Receiver<FileClipboardCommand> commands;
  std::shared_ptr<OwnClipboardChanges> own_changes;
  std::shared_ptr<HandedOutObjects> handed_out = std::make_shared<HandedOutObjects>();
  DataObjectRef current;  // the object this thread last placed, until it is off the clipboard
  bool releasing = false;  // `current` is to come off the clipboard, which was busy so far
  std::optional<ULONGLONG> ending_since;  // WM_CLOSE came: the window closes once our files are off
  bool window_closed = false;
};

// Takes the current object off the clipboard, unless someone else's data replaced it already. False
// while another program holds the clipboard open (Wine's OLE does so for each of a reader's GetData
// calls, which wait for this very thread): the object then stays current, for the next try.
bool try_release(ThreadState& state) noexcept {
  try {
    if (!state.current) return true;
    HRESULT released = S_OK;
    if (::OleIsCurrentClipboard(state.current.get()) == S_OK) {
      state.own_changes->record(read_sequence, [&] { released = ::OleSetClipboard(nullptr); });
    }
    if (FAILED(released)) return false;
    state.current = {};
    return true;
  } catch (...) {
    return false;
  }
}

// Never waits: a release is asked for without waiting for it.
void release_clipboard(ThreadState& state) noexcept { state.releasing = !try_release(state); }

// The end, on WM_CLOSE. The objects are cut off first: calls still queued for this thread then fail at
// once, so that a reader lets go of the clipboard sooner, and nothing is rendered should our files
// have to stay on it. The window closes once they are off, or when trying is over.
void begin_end(ThreadState& state) noexcept {
  if (state.ending_since) return;
  state.ending_since = ::GetTickCount64();
  state.handed_out->cut_off_all();
  release_clipboard(state);
}

// After each message the thread handles. A reader that reads on holds the clipboard open while its
// call waits for this thread, so the clipboard is free only between two of its calls, a moment after
// our answer reached it: a release tried now and then could lose to it every time. A program that
// holds the clipboard without calling us is met by the timer alone, which costs next to nothing.
void after_message(ThreadState& state, HWND window, const MSG& message) noexcept {
  if (state.window_closed) return;
  if (state.releasing) {
    const bool timer = message.hwnd == window && message.message == WM_TIMER && message.wParam == kReleaseRetryTimer;
    const ULONGLONG until = timer ? 0 : ::GetTickCount64() + kReleaseAttemptsMs;
    while (state.releasing) {
      state.releasing = !try_release(state);
      if (::GetTickCount64() >= until) break;
      if (state.releasing) ::SwitchToThread();
    }
    if (state.releasing) {
      ::SetTimer(window, kReleaseRetryTimer, kReleaseRetryMs, nullptr);
    } else {
      ::KillTimer(window, kReleaseRetryTimer);
    }
  }
  if (state.ending_since && (!state.releasing || ::GetTickCount64() - *state.ending_since >= kReleaseAtEndMs)) {
    state.window_closed = true;
    ::KillTimer(window, kReleaseRetryTimer);
    ::DestroyWindow(window);
  }
}

// After the message loop: what is still queued for this thread is dispatched, calls of other programs
// among them, until nothing has come for a while. OLE's end must find no call waiting for this
// thread: Windows would dispatch them itself while it waits, Wine waits for them without end.
void serve_queued_calls() {
  const ULONGLONG until = ::GetTickCount64() + kServeAtEndMs;
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) ::DispatchMessageW(&message);
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until) return;
    const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(kQuietMs, until - now));
    if (::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_TIMEOUT) return;
  }
}

SetFilesReply place(ThreadState& state, const SetFilesCommand& command) {
  if (!state.own_changes->unchanged_since(command.sequence, read_sequence())) {
    return std::unexpected("Clipboard changed before files arrived");
  }
  std::vector<DescriptorEntry> entries;
  std::vector<std::byte> origin;
  {
    auto files = command.files->borrow();
    if (!files) return std::unexpected("Windows clipboard stopped");
    const files::Manifest& manifest = files->manifest();
    entries = descriptor_entries(manifest);
    origin.assign(reinterpret_cast<const std::byte*>(manifest.event_id.data()),
                  reinterpret_cast<const std::byte*>(manifest.event_id.data()) + manifest.event_id.size());
  }
  IDataObject* created_object = nullptr;
  HRESULT created =
      create_virtual_file_data_object(entries, std::make_shared<ServingProvider>(command.files, ::GetCurrentThreadId()),
                                      std::move(origin), state.handed_out, &created_object);
  if (FAILED(created)) return std::unexpected("Cannot prepare files for Windows Explorer");
  DataObjectRef object(created_object);
  HRESULT placed = E_FAIL;
  state.own_changes->record(read_sequence, [&] { placed = ::OleSetClipboard(object.get()); });
  if (FAILED(placed)) return std::unexpected("Windows clipboard is busy");
  // The new object replaced any earlier one on the clipboard: a release still to be tried is done.
  state.releasing = false;
  state.current = std::move(object);
  return {};
}

void drain_commands(ThreadState& state) {
  while (auto command = state.commands.try_recv()) {
    if (auto* set_files = std::get_if<SetFilesCommand>(&*command)) {
      SetFilesReply reply;
      try {
        // Nothing is placed once the end has begun: it would be cut off already.
        reply = state.ending_since ? SetFilesReply(std::unexpected("Windows clipboard stopped"))
                                   : place(state, *set_files);
      } catch (...) {
        reply = std::unexpected("Cannot prepare files for Windows Explorer");
      }
      set_files->reply.send(std::move(reply));
    } else {
      release_clipboard(state);
    }
  }
}

LRESULT handle_message(ThreadState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      begin_end(state);
      return 0;
    case WM_TIMER:
      // Only a wake-up: the release is tried after every message.
      if (wparam == kReleaseRetryTimer) return 0;
      break;
    case kFileClipboardWake:
      drain_commands(state);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// An exception must not unwind through DispatchMessageW and the system's frames above it: it ends
// here, and the message counts as handled.
LRESULT CALLBACK file_clipboard_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  auto* state = reinterpret_cast<ThreadState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!state) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return handle_message(*state, window, message, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

using StartReport = std::expected<HWND, std::string>;

// Thread names show in debuggers only; the call is looked up because older headers lack it.
void name_this_thread() {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))) {
      set(::GetCurrentThread(), L"brindlemarch-file-clipboard");
    }
  }
}

void virtual_clipboard_thread(base::Receiver<FileClipboardCommand> commands,
                              std::shared_ptr<OwnClipboardChanges> own_changes, std::promise<StartReport> report) {
  name_this_thread();
  if (FAILED(::OleInitialize(nullptr))) {
    report.set_value(std::unexpected("Windows OLE clipboard is unavailable"));
    return;
  }
  ThreadState state{std::move(commands), std::move(own_changes)};
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = file_clipboard_wndproc;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  ::RegisterClassW(&window_class);
  // A top-level window that is never shown: the OLE clipboard needs a thread with a real window.
  HWND window = ::CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
  if (!window) {
    report.set_value(std::unexpected("Windows clipboard window could not start"));
    ::OleUninitialize();
    return;
  }
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  report.set_value(window);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::DispatchMessageW(&message);
    after_message(state, window, message);
  }
  if (!state.ending_since) state.handed_out->cut_off_all();  // the loop ended other than by WM_CLOSE
  serve_queued_calls();
  (void)try_release(state);
  ::UnregisterClassW(kClassName, module);
  ::OleUninitialize();
}

}  // namespace

std::expected<std::shared_ptr<FileClipboardThread>, std::string> FileClipboardThread::start() {
  auto [sender, receiver] = base::channel<FileClipboardCommand>(kFileClipboardQueueCapacity);
  auto own_changes = std::make_shared<OwnClipboardChanges>();
  std::promise<StartReport> report;
  auto reported = report.get_future();
  std::promise<void> end;
  auto ended = end.get_future();
  std::thread thread;
  try {
    thread = std::thread([receiver = std::move(receiver), own_changes, report = std::move(report),
                          end = std::move(end)]() mutable {
      virtual_clipboard_thread(std::move(receiver), std::move(own_changes), std::move(report));
      end.set_value();
    });
  } catch (...) {
    return std::unexpected("Windows clipboard thread could not start");
  }
  StartReport started = std::unexpected("Windows clipboard thread stopped");
  try {
    started = reported.get();
  } catch (...) {
  }
  if (!started) {
    thread.join();  // it ends by itself right after a failed report
    return std::unexpected(started.error());
  }
  return std::make_shared<FileClipboardThread>(std::move(sender), *started, std::move(thread), std::move(ended),
                                               std::move(own_changes));
}

FileClipboardThread::FileClipboardThread(base::Sender<FileClipboardCommand> commands, HWND window, std::thread thread,
                                         std::future<void> ended, std::shared_ptr<OwnClipboardChanges> own_changes)
    : commands_(std::move(commands)),
      window_(window),
      thread_(std::move(thread)),
      ended_(std::move(ended)),
      own_changes_(std::move(own_changes)) {}

FileClipboardThread::~FileClipboardThread() {
  const auto until = std::chrono::steady_clock::now() + kEndBound;
  ::PostMessageW(window_, WM_CLOSE, 0, 0);
  // The selections go back first, each aborted and let go here, where what they return to (the pool
  // that deletes their staging folders) still exists. Only the calls that hold one are waited for,
  // the provider's own calls, which the abort ends.
  lent_.take_back_all(until);
  std::lock_guard lock(join_mutex_);
  if (!thread_.joinable()) return;
  // The thread's own end steps are bounded, but a call of another program that it serves, or OLE's
  // end, may wait for that program, and the program's end waits for no other program: a thread not
  // done by then is left to end alone. It owns everything it still uses: its objects hold nothing
  // of the program's now.
  if (ended_.wait_until(until) == std::future_status::ready) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

boost::asio::awaitable<SetFilesReply> FileClipboardThread::set_files(std::uint32_t sequence,
                                                                     std::shared_ptr<FileContentsProvider> files) {
  auto [reply_sender, reply_receiver] = base::oneshot<SetFilesReply>();
  if (commands_.try_send(
          FileClipboardCommand(SetFilesCommand{sequence, lent_.lend(std::move(files)), std::move(reply_sender)})) !=
      base::SendStatus::Ok) {
    co_return std::unexpected("Windows clipboard is busy");
  }
  if (!::PostMessageW(window_, kFileClipboardWake, 0, 0)) co_return std::unexpected("Windows clipboard stopped");
  auto reply = co_await reply_receiver.recv();
  if (!reply) co_return std::unexpected("Windows clipboard stopped");
  co_return std::move(*reply);
}

void FileClipboardThread::release() {
  if (commands_.try_send(FileClipboardCommand(ReleaseCommand{})) == base::SendStatus::Ok) {
    ::PostMessageW(window_, kFileClipboardWake, 0, 0);
  }
}

bool FileClipboardThread::is_own_change() const { return own_changes_->is_own(read_sequence); }

std::expected<std::shared_ptr<VirtualClipboard>, std::string> start_file_clipboard_thread() {
  auto started = FileClipboardThread::start();
  if (!started) return std::unexpected(started.error());
  return std::shared_ptr<VirtualClipboard>(std::move(*started));
}

}  // namespace brm::clipboard
