/*
 * Starts a second copy of the test program on Windows with CreateProcessW, adding one environment
 * variable by setting it in this process just for the start so the child inherits it. WindowsChild
 * owns the process and thread handles and closes both in its destructor after waiting for the
 * process. wait_for waits up to the limit and, if the process is still running, terminates it with
 * exit code 1.
 */
#include <windows.h>

#include <string>

#include "support/child_process.h"

namespace brm::testing {
namespace {

// Converts byte by byte, which gives the right result for ASCII text such as test names.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE thread) : process_(process), thread_(thread) {}
  ~WindowsChild() override {
    // The wait comes first, so the handles are closed only after the process has ended.
    wait();
    CloseHandle(thread_);
    CloseHandle(process_);
  }
  int wait() override {
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    return GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  }
  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    // When the process ended in time, wait() returns at once and reads its exit code.
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) return wait();
    // The destructor's later wait() returns once the termination completes.
    TerminateProcess(process_, 1);
    return std::nullopt;
  }

 private:
  HANDLE process_;
  HANDLE thread_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start_self(const std::string& test, const std::string& name,
                                                       const std::string& value) {
  wchar_t exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // A length equal to MAX_PATH means the path was truncated.
  if (length == 0 || length == MAX_PATH) return nullptr;
  // The path is quoted because it may contain spaces; command.data() is passed because
  // CreateProcessW may write into the command line.
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + widen(test);
  // The child inherits this environment; the variable is taken back right after the start.
  const std::wstring variable = widen(name);
  SetEnvironmentVariableW(variable.c_str(), widen(value).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  // The variable is removed whether or not the start succeeded.
  SetEnvironmentVariableW(variable.c_str(), nullptr);
  if (!started) return nullptr;
  return std::make_unique<WindowsChild>(info.hProcess, info.hThread);
}

}  // namespace brm::testing
