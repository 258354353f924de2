/*
 * Starts the program. It builds the application context on its own thread with an 8 MiB stack and
 * waits for it. It then hands the context and the setup, command and window-event handlers to the
 * shell, whose run call blocks on the calling thread. Each start-up failure prints one line to
 * stderr and gives exit code 101.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/context.h"
#include "app/main_window.h"
#include "app/setup.h"

namespace brm::app {

namespace {

constexpr int kFatalExitCode = 101;
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Writes "message" or "message: error" and flushes, so the line appears before the process exits.
int fatal(std::string_view message, std::string_view error = {}) {
  if (error.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(error.size()), error.data());
  }
  std::fflush(stderr);
  return kFatalExitCode;
}

// The context holds the whole embedded page; it is built on a thread of its
// own with a generous stack, as the window shell expects.
struct ContextJob {
  // Stays empty until the thread stores generate_context's result.
  std::optional<shell::Result<shell::Context>> result;

  static void* entry(void* self) {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "build-context");
#endif
    static_cast<ContextJob*>(self)->result = generate_context();
    return nullptr;
  }
};

}  // namespace

int run() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attributes, &ContextJob::entry, &job) != 0) {
    return fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  // Joining before reading job.result makes the thread's write visible and keeps job alive while
  // the thread uses it.
  pthread_join(thread, nullptr);

  if (!job.result || !*job.result) {
    return fatal("Brindlemarch: building the generated application context failed");
  }

  shell::Builder builder{
      .setup = &setup_app,
      .invoke = &invoke_handler,
      .on_window_event = &on_main_window_event,
  };
  auto status = shell::run(std::move(builder), std::move(**job.result));
  if (!status) return fatal("Brindlemarch could not start", status.error());
  // The shell's own exit status becomes the process exit status.
  return *status;
}

}  // namespace brm::app
