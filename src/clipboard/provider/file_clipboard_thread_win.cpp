#include "clipboard/provider/file_clipboard_thread_win.h"

#include <ole2.h>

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

// The provider as the placed object sees it: calls that would wait are served as above when they
// arrive on the placing thread. Every read of another process arrives there, and a helper thread
// costs milliseconds under Wine, so calls answered at once (bytes already staged) stay on it.
class ServingProvider final : public FileContentsProvider {
 public:
  ServingProvider(std::shared_ptr<FileContentsProvider> inner, DWORD placing_thread)
      : inner_(std::move(inner)), placing_thread_(placing_thread) {}

  std::variant<std::size_t, HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                             std::size_t length) override {
    auto call = [&] { return inner_->read_at(index, offset, buffer, length); };
    if (::GetCurrentThreadId() != placing_thread_) return call();
    if (auto at_once = inner_->try_read_at(index, offset, buffer, length)) return *at_once;
    return call_serving_sent_messages<std::variant<std::size_t, HResult>>(call);
  }
  HResult wait_ready(std::size_t index) override {
    auto call = [&] { return inner_->wait_ready(index); };
    if (::GetCurrentThreadId() != placing_thread_) return call();
    if (auto at_once = inner_->try_ready(index)) return *at_once;
    return call_serving_sent_messages<HResult>(call);
  }
  void abort() override { inner_->abort(); }
  const files::Manifest& manifest() const override { return inner_->manifest(); }

 private:
  const std::shared_ptr<FileContentsProvider> inner_;
  const DWORD placing_thread_;
};

std::uint32_t read_sequence() { return ::GetClipboardSequenceNumber(); }

void release_data_object(IDataObject* object) { object->Release(); }
using DataObjectRef = shell::win::Owned<IDataObject*, &release_data_object>;

struct ThreadState {
  base::Receiver<FileClipboardCommand> commands;
  std::shared_ptr<OwnClipboardChanges> own_changes;
  std::shared_ptr<HandedOutObjects> handed_out = std::make_shared<HandedOutObjects>();
  DataObjectRef current;  // the object this thread last placed
};

// Never fails: a release is asked for without waiting for it, and the window must close after it.
void release_clipboard(ThreadState& state) noexcept {
  DataObjectRef object = std::move(state.current);
  try {
    if (object && ::OleIsCurrentClipboard(object.get()) == S_OK) {
      state.own_changes->record(read_sequence, [] { ::OleSetClipboard(nullptr); });
    }
  } catch (...) {
  }
}

SetFilesReply place(ThreadState& state, const SetFilesCommand& command) {
  if (!state.own_changes->unchanged_since(command.sequence, read_sequence())) {
    return std::unexpected("Clipboard changed before files arrived");
  }
  const std::string& event_id = command.files->manifest().event_id;
  std::vector<std::byte> origin(reinterpret_cast<const std::byte*>(event_id.data()),
                                reinterpret_cast<const std::byte*>(event_id.data()) + event_id.size());
  IDataObject* created_object = nullptr;
  HRESULT created = create_virtual_file_data_object(
      descriptor_entries(command.files->manifest()),
      std::make_shared<ServingProvider>(command.files, ::GetCurrentThreadId()), std::move(origin), state.handed_out,
      &created_object);
  if (FAILED(created)) return std::unexpected("Cannot prepare files for Windows Explorer");
  DataObjectRef object(created_object);
  HRESULT placed = E_FAIL;
  state.own_changes->record(read_sequence, [&] { placed = ::OleSetClipboard(object.get()); });
  if (FAILED(placed)) return std::unexpected("Windows clipboard is busy");
  state.current = std::move(object);
  return {};
}

void drain_commands(ThreadState& state) {
  while (auto command = state.commands.try_recv()) {
    if (auto* set_files = std::get_if<SetFilesCommand>(&*command)) {
      SetFilesReply reply;
      try {
        reply = place(state, *set_files);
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
      release_clipboard(state);
      ::DestroyWindow(window);
      return 0;
    case kFileClipboardWake:
      drain_commands(state);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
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
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  release_clipboard(state);
  ::UnregisterClassW(kClassName, module);
  ::OleUninitialize();
}

}  // namespace

std::expected<std::shared_ptr<FileClipboardThread>, std::string> FileClipboardThread::start() {
  auto [sender, receiver] = base::channel<FileClipboardCommand>(kFileClipboardQueueCapacity);
  auto own_changes = std::make_shared<OwnClipboardChanges>();
  std::promise<StartReport> report;
  auto reported = report.get_future();
  std::thread thread;
  try {
    thread = std::thread(virtual_clipboard_thread, std::move(receiver), own_changes, std::move(report));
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
  return std::make_shared<FileClipboardThread>(std::move(sender), *started, std::move(thread), std::move(own_changes));
}

FileClipboardThread::FileClipboardThread(base::Sender<FileClipboardCommand> commands, HWND window, std::thread thread,
                                         std::shared_ptr<OwnClipboardChanges> own_changes)
    : commands_(std::move(commands)), window_(window), thread_(std::move(thread)), own_changes_(std::move(own_changes)) {}

FileClipboardThread::~FileClipboardThread() {
  ::PostMessageW(window_, WM_CLOSE, 0, 0);
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

boost::asio::awaitable<SetFilesReply> FileClipboardThread::set_files(std::uint32_t sequence,
                                                                     std::shared_ptr<FileContentsProvider> files) {
  auto [reply_sender, reply_receiver] = base::oneshot<SetFilesReply>();
  if (commands_.try_send(FileClipboardCommand(SetFilesCommand{sequence, std::move(files), std::move(reply_sender)})) !=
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
