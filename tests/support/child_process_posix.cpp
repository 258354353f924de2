/*
 * Starts a second copy of the test program on POSIX with posix_spawn, passing a gtest filter and
 * one extra environment variable, and wraps the child's pid in a PosixChild that reaps it. wait
 * blocks in waitpid; wait_for instead polls with WNOHANG every 10 ms and kills the child with
 * SIGKILL once the limit passes. After reaping, pid_ is set to 0, so later waits, including the
 * destructor's, return the saved code without waiting again.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace brm::testing {
namespace {

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  // Waiting on destruction reaps the child so it is not left as a zombie.
  ~PosixChild() override { wait(); }
  int wait() override {
    if (pid_ <= 0) return exit_code_;
    int status = 0;
    // A wait interrupted by a signal is retried.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    // A child ended by a signal rather than exit gets -1.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }
  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      // A return of 0 means the child is still running; that case and EINTR fall through to the
      // sleep.
      if (ended == pid_ || (ended < 0 && errno != EINTR)) {
        exit_code_ = ended == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = 0;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGKILL);
    wait();
    return std::nullopt;
  }

 private:
  pid_t pid_;
  int exit_code_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start_self(const std::string& test, const std::string& name,
                                                       const std::string& value) {
  // The path resolves to the running executable through the Linux proc filesystem.
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  // The new variable goes first, followed by a copy of the whole current environment.
  std::vector<std::string> variables = {name + "=" + value};
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  std::vector<char*> envp;
  // envp points into the strings held in variables, which must outlive the posix_spawn call.
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return nullptr;
  return std::make_unique<PosixChild>(pid);
}

}  // namespace brm::testing
