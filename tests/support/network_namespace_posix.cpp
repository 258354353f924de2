/*
 * Backs NetworkNamespace with shell commands and one system call. create refuses without root,
 * then runs `ip netns add`. The destructor runs `ip netns del`, and ip() scopes each command with
 * `-n`. run_inside opens the namespace's file under /run/netns, joins it with setns on a new
 * thread, and runs the work only if that succeeded.
 */
#include "support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace brm::testing {
namespace {

// Both output streams are discarded, so only a zero exit status from the shell counts as success.
bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::expected<std::unique_ptr<NetworkNamespace>, std::string> NetworkNamespace::create(const std::string& name) {
  // Checked before any command runs, so a test without root gets this reason and not a vaguer
  // command failure.
  if (::geteuid() != 0) return std::unexpected("network namespaces need root");
  if (!run_quietly("ip netns add " + name))
    return std::unexpected("`ip netns add` failed (no iproute2, or namespaces are not allowed here)");
  return std::unique_ptr<NetworkNamespace>(new NetworkNamespace(name));
}

NetworkNamespace::~NetworkNamespace() { run_quietly("ip netns del " + name_); }

bool NetworkNamespace::ip(const std::string& arguments) const {
  return run_quietly("ip -n " + name_ + " " + arguments);
}

bool NetworkNamespace::run_inside(const std::function<void()>& work) const {
  bool entered = false;
  // A network namespace is entered per thread, so the test's own thread stays where it is.
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // `entered` is written on the worker thread and read only after join(), so the two threads
    // never touch it at once.
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) work();
  }).join();
  return entered;
}

}  // namespace brm::testing
