// The whole shell as the application sees it, on the host backend: start-up
// order, the command dispatcher, events, windows, the tray and exit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "shell/app_core.h"
#include "shell/backend_posix.h"
#include "support/http_client.h"
#include "support/test_shell_posix.h"

namespace brm::shell {
namespace {

using test::Shell;
using test::test_csp;

using test::HttpClient;
using test::invoke_request;
using test::wait_until;
using namespace std::chrono_literals;

// With BROWSER cleared before each test, only the tests that set it themselves through BrowserLog
// or ScopedEnv choose which program receives the page address.
class ShellTest : public ::testing::Test {
 protected:
  // A browser must never open from a test run.
  void SetUp() override { ::unsetenv("BROWSER"); }
};

TEST_F(ShellTest, SetupRunsFirstThenSyncCommandsRunOnTheMainThreadInArrivalOrder) {
  Shell shell;
  std::mutex mutex;
  std::vector<std::string> log;
  auto note = [&](std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  };
  // The promise keeps the "hold" command on the main thread until the test releases it; the shared
  // future lets the invoke hook wait on it by reference.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  shell.setup = [&](App& app) -> Result<> {
    // Nothing listens while the hook runs, so no command can overtake it.
    note(app.core().page_url().empty() && app.on_main_thread() ? "setup" : "setup too late");
    return {};
  };
  shell.invoke = [&](App& app, Invocation& invocation) {
    // Returning false leaves a command unhandled, and the shell then refuses it by name, as the
    // refusal test below shows.
    if (invocation.command != "hold" && invocation.command != "note") return false;
    const std::string where = app.on_main_thread() ? "" : " off the main thread";
    if (invocation.command == "hold") {
      note("hold" + where);
      released.wait();
    } else {
      note("note " + std::to_string(invocation.args->at("n").get<int>()) + where);
    }
    // Resolving with null answers the HTTP call with status 200.
    invocation.respond.resolve(nullptr);
    return true;
  };
  ASSERT_TRUE(shell.start());

  // call blocks until its reply arrives, so "hold" is sent from a thread of its own while the test
  // goes on.
  auto held = std::async(std::launch::async, [&] { return shell.call("hold"); });
  // Two entries, "setup" and "hold", mean the main thread is now inside the hold and cannot take
  // further commands.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return log.size() == 2;
  }));
  // The main thread is busy: each further command waits in its queue, in the order it came.
  std::vector<std::future<std::optional<test::HttpReply>>> queued;
  for (int n = 1; n <= 3; ++n) {
    queued.push_back(std::async(std::launch::async, [&, n] { return shell.call("note", R"({"n":)" + std::to_string(n) + "}"); }));
    // Each note is sent only once the one before it sits in the backend's queue, which fixes the
    // arrival order as note 1, note 2, note 3.
    ASSERT_TRUE(wait_until([&] { return shell.backend().queued() == std::size_t(n); }));
  }
  release.set_value();
  EXPECT_EQ(held.get()->status, 200);
  for (auto& reply : queued) EXPECT_EQ(reply.get()->status, 200);
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "hold", "note 1", "note 2", "note 3"}));

  shell.app().exit(0);
  EXPECT_EQ(shell.finish(), 0);
}

TEST_F(ShellTest, AsyncCommandsAnswerFromTasksAndBlockingWork) {
  Shell shell;
  shell.invoke = [](App& app, Invocation& invocation) {
    if (invocation.command == "task") {
      // The invocation is copied into the posted work, and returning true without answering yet
      // leaves the reply to that work. The body "true" shows that app.io() runs off the main
      // thread.
      boost::asio::post(app.io(), [app, invocation] { invocation.respond.resolve(!app.on_main_thread()); });
      return true;
    }
    if (invocation.command == "blocking") {
      // A rejection from the blocking pool becomes status 400 with the message as a JSON string.
      boost::asio::post(app.blocking_pool(), [invocation] { invocation.respond.reject("Disk full"); });
      return true;
    }
    return false;
  };
  ASSERT_TRUE(shell.start());
  auto reply = shell.call("task");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "true");
  reply = shell.call("blocking");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "\"Disk full\"");
}

TEST_F(ShellTest, UnhandledCommandsAreRefusedByName) {
  Shell shell;
  shell.invoke = [](App&, Invocation& invocation) {
    if (invocation.command == "explode") throw std::runtime_error("boom");
    if (invocation.command != "get_status") return false;
    invocation.respond.resolve(nlohmann::json::object());
    return true;
  };
  ASSERT_TRUE(shell.start());
  // Names are matched exactly, so "Get_Status" is unknown. An exception thrown by the hook becomes
  // a generic message that names the command, and the exception's own text is not passed on.
  for (auto [command, text] : {std::pair{"nope", "\"Unknown command: nope\""},
                               std::pair{"Get_Status", "\"Unknown command: Get_Status\""},
                               std::pair{"explode", "\"The command explode failed unexpectedly\""}}) {
    auto reply = shell.call(command);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, text);
  }
  EXPECT_EQ(shell.call("get_status")->status, 200);
}

TEST_F(ShellTest, EmittedEventsReachThePage) {
  Shell shell;
  // The emit runs before any page can listen, and it must still succeed, or start would fail.
  shell.setup = [](App& app) { return app.emit("open-settings"); };  // nobody listens yet: nothing to do
  ASSERT_TRUE(shell.start());
  test::HttpRequest events;
  events.target = "/events";
  // The event stream needs the shell's bearer token, like any other request.
  events.headers = {{"Authorization", "Bearer " + shell.address().token}};
  HttpClient listener(shell.address().port);
  ASSERT_TRUE(listener.open_stream(events));
  ASSERT_TRUE(shell.app().emit("open-settings"));
  // An event frame ends at a blank line; an event without a payload carries data null.
  auto got = listener.read_stream_until("\n\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "event: open-settings\ndata: null\n\n");
}

TEST_F(ShellTest, ServesTheEmbeddedPageWithItsPolicy) {
  Shell shell;
  ASSERT_TRUE(shell.start());
  const EmbeddedAsset* index = nullptr;
  for (const auto& asset : embedded_assets())
    if (asset.path == "/index.html") index = &asset;
  ASSERT_NE(index, nullptr);

  test::HttpRequest request;
  // Brotli is chosen whenever "br" appears among the accepted encodings, and the body is the
  // embedded compressed bytes unchanged.
  request.headers = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto reply = HttpClient(shell.address().port).request(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Encoding"), "br");
  EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply->header("Content-Security-Policy"), std::string(test_csp));
  EXPECT_EQ(reply->body, std::string(index->brotli.begin(), index->brotli.end()));

  // A client without Brotli reads the page as it is.
  reply = HttpClient(shell.address().port).request({});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Content-Encoding"), std::nullopt);
  EXPECT_NE(reply->body.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_EQ(reply->body, std::string(index->plain.begin(), index->plain.end()));
}

TEST_F(ShellTest, AFailingSetupEndsTheRunAndNothingListens) {
  Shell shell;
  std::optional<App> seen;
  // The App is copied out so that it can be inspected after the failed run: no page address was
  // ever made and no page was opened, because both would come only after setup.
  shell.setup = [&](App& app) -> Result<> {
    seen = app;
    return std::unexpected("Cannot locate Brindlemarch settings: no home");
  };
  EXPECT_FALSE(shell.start());
  // finish returns the setup's error as the run's result.
  auto result = shell.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot locate Brindlemarch settings: no home");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->core().page_url(), "");
  EXPECT_EQ(dynamic_cast<HostBackend&>(seen->core().backend()).pages_opened(), 0u);
}

TEST_F(ShellTest, ExitEndsTheRunWithItsCode) {
  Shell shell;
  shell.invoke = [](App& app, Invocation& invocation) {
    // exit is requested from inside a command; finish then returns the code that exit chose.
    app.exit(7);
    invocation.respond.resolve(nullptr);
    return true;
  };
  ASSERT_TRUE(shell.start());
  (void)shell.call("exit");
  EXPECT_EQ(shell.finish(), 7);
  // Once the loop has ended nothing more is queued for it.
  EXPECT_FALSE(shell.app().run_on_main_thread([] {}));
}

// SIGTERM and SIGINT end the host program the way the tray's exit item does: the item's handler
// runs on the main thread and chooses the code; a second signal ends the loop without it; a shell
// without such an item just ends.
TEST_F(ShellTest, EndSignalsActAsTheTraysExitItem) {
  struct Case {
    const char* what;
    int signal;
    bool exit_item;
    bool handler_exits;
    std::vector<std::string> seen;
    int code;
  };
  // In the third case the handler does not exit, so the second signal, sent while the handler's
  // work is pending, ends the loop with code 0. Without an exit item a signal ends the run with 0
  // and no handler is called.
  const Case cases[] = {
      {"SIGTERM with an exit item", SIGTERM, true, true, {"menu exit"}, 3},
      {"SIGINT with an exit item", SIGINT, true, true, {"menu exit"}, 3},
      {"a second signal while the exit's steps run", SIGTERM, true, false, {"menu exit"}, 0},
      {"no exit item", SIGTERM, false, true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    std::mutex mutex;
    std::vector<std::string> seen;
    shell.setup = [&](App& app) -> Result<> {
      TraySpec spec;
      spec.id = "main";
      spec.icon = *app.default_window_icon();
      spec.menu = {MenuItem::item("open", "Open")};
      if (c.exit_item) spec.menu.push_back(MenuItem::item("exit", "Exit"));
      spec.on_menu_event = [&](App& a, const std::string& item) {
        std::lock_guard lock(mutex);
        seen.push_back((a.on_main_thread() ? "menu " : "off ") + item);
        if (c.handler_exits) a.exit(3);
      };
      auto tray = app.add_tray_icon(spec);
      if (!tray) return std::unexpected(tray.error());
      return {};
    };
    ASSERT_TRUE(shell.start());
    // The shell's own signal handler catches this signal; the process is not ended by it.
    ASSERT_EQ(::kill(::getpid(), c.signal), 0);
    // In the case where the handler never exits, the second signal is sent only once the first has
    // reached the handler.
    if (!c.handler_exits) {
      ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
      }));
      ASSERT_EQ(::kill(::getpid(), c.signal), 0);
    }
    EXPECT_EQ(shell.finish(), c.code);
    EXPECT_EQ(seen, c.seen);
  }
}

// Whether thread `tid` of this process sleeps in the kernel.
bool asleep(pid_t tid) {
  // The thread's name sits in parentheses and may itself hold spaces or ')', so the state letter
  // is found after the last ')'; "S" is the kernel's interruptible sleep.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && line.substr(name_end + 1, 3) == " S ";
}

// A burst of end signals while the reader is still busy with the first: no handler blocks, and
// the backend still ends when the burst has filled the pipe. The burst and the backend's end each
// run on a thread of their own, so a fault fails the test instead of hanging it.
TEST_F(ShellTest, EndSignalsNeverBlockTheirHandler) {
  // Shared with threads that a fault would leave stuck past the end of the test.
  struct State {
    // Each promise marks one step for the test: the reader held, the reader released, the ending
    // thread's id, and the end done.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<pid_t> ending_thread;
    std::promise<void> ended;
  };
  // Holds the reader in the first signal's request until the test releases it. The request is
  // dropped: no loop runs here.
  class HeldBackend : public HostBackend {
   public:
    explicit HeldBackend(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Result<> post(std::function<void()> work) override {
      // exchange makes only the first post wait; it comes from the reader handling the first
      // signal. Its work is dropped, and every later post goes to the real backend.
      if (holding_.exchange(false)) {
        // The backend may be ending meanwhile: nothing of it is touched after the wait.
        const auto state = state_;
        state->held.set_value();
        state->released.wait();
        return {};
      }
      return HostBackend::post(std::move(work));
    }

   private:
    std::shared_ptr<State> state_;
    std::atomic<bool> holding_ = true;
  };

  auto state = std::make_shared<State>();
  auto backend = std::make_unique<HeldBackend>(state);
  // Starting the backend installs its handler for SIGTERM, which the check below relies on.
  ASSERT_TRUE(backend->start({}));
  struct sigaction taken {};
  ::sigaction(SIGTERM, nullptr, &taken);
  // Else the signal would end the test program.
  ASSERT_NE(taken.sa_handler, SIG_DFL);
  ASSERT_EQ(::raise(SIGTERM), 0);
  // Once held is set, the reader is stuck and nothing drains the pipe the signal handler writes
  // to.
  ASSERT_EQ(state->held.get_future().wait_for(20s), std::future_status::ready);

  // Four times what a pipe holds by default.
  constexpr int kBurst = 4 * 65536;
  // raise runs the handler on this thread. A handler that blocked on the full pipe would leave the
  // burst unfinished, and the wait below then times out instead of hanging.
  auto burst = std::async(std::launch::async, [] {
    for (int i = 0; i < kBurst; ++i) ::raise(SIGTERM);
  });
  const bool burst_done = burst.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(burst_done) << "a signal handler blocked on the full pipe";
  // If the burst hung, releasing the reader lets the stuck threads finish; the check for the stop
  // byte below is skipped in that case.
  if (!burst_done) state->release.set_value();
  burst.get();

  // With the pipe full and the reader held, the end's stop byte has to wait for room.
  auto ended = state->ended.get_future();
  // Destroying the backend needs a stop byte in the full pipe, so it runs on a detached thread
  // that owns both the backend and a share of State.
  std::thread([state, backend = std::move(backend)]() mutable {
    state->ending_thread.set_value(::gettid());
    backend.reset();
    state->ended.set_value();
  }).detach();
  const pid_t ending = state->ending_thread.get_future().get();
  if (burst_done) {
    // The reader is released only when the end has put the old handler back and its thread sleeps
    // waiting for room. Its stop byte must then get through once the reader drains the pipe.
    EXPECT_TRUE(wait_until([&] {
      struct sigaction now {};
      ::sigaction(SIGTERM, nullptr, &now);
      return now.sa_handler != taken.sa_handler && asleep(ending);
    }));
    state->release.set_value();
  }
  EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "the backend's end lost its stop byte";
}

// The page's addresses the host backend handed to the BROWSER command, one per line.
class BrowserLog {
 public:
  // The folder name holds the process id. The script appends its first argument to "<script>.log",
  // and BROWSER points at it until the log is destroyed.
  BrowserLog()
      : dir_(std::filesystem::temp_directory_path() / ("brm-shell-browsers-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    const auto script = dir_ / "browser";
    {
      std::ofstream file(script);
      file << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    path_ = script.string();
    ::setenv("BROWSER", path_.c_str(), 1);
  }
  ~BrowserLog() {
    ::unsetenv("BROWSER");
    std::filesystem::remove_all(dir_);
  }
  // One line per address; before any browser has run there is no log file, and the list is empty.
  std::vector<std::string> urls() const {
    std::vector<std::string> lines;
    std::ifstream file(path_ + ".log");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ShellTest, OneMainWindowRaisedWhilePageIsConnectedOpenedOnlyWhenNone) {
  BrowserLog browser;
  Shell shell;
  std::vector<std::string> events;
  // The main window's close request is turned into a hide; every other window event is only
  // recorded.
  shell.on_window_event = [&](App&, Window& window, WindowEvent& event) {
    events.push_back(window.label() + (event.kind() == WindowEventKind::CloseRequested ? " close" : " destroyed"));
    if (window.label() == "main" && event.kind() == WindowEventKind::CloseRequested) {
      event.prevent_close();
      (void)window.hide();
    }
  };
  ASSERT_TRUE(shell.start());
  auto main = shell.app().window("main");
  ASSERT_TRUE(main);
  // A visible main window opens the page once at start-up, in the browser, and the host window has
  // no native handle.
  EXPECT_EQ(shell.backend().pages_opened(), 1u);
  EXPECT_FALSE(main->native_handle());
  const std::string url = shell.app().core().page_url();
  auto opened = [&](std::size_t count) {
    return wait_until([&] { return browser.urls().size() == count; });
  };
  // Each browser is a separate process that writes its line in its own time, so the test waits for
  // the count.
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(browser.urls()[0], url);

  // No page connected: show opens a window, focus alone opens none, and an
  // event for the page goes in the address of the window it opens.
  EXPECT_TRUE(shell.on_main([&] { return main->set_focus(); }));
  EXPECT_TRUE(shell.on_main([&] { return main->show(); }));
  EXPECT_TRUE(shell.on_main([&] { return shell.app().show_page_with_event("open-settings"); }));
  ASSERT_TRUE(opened(3));
  // Each browser is a process of its own: they may write in any order.
  auto sorted_urls = [&] {
    auto urls = browser.urls();
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  EXPECT_EQ(sorted_urls(), (std::vector<std::string>{url, url, url + "&event=open-settings"}));
  // An event name holding '&' or '=' is refused, so it cannot add a further parameter, such as a
  // token, to the page address.
  EXPECT_FALSE(shell.on_main([&] { return shell.app().show_page_with_event("open&token=0"); }));
  EXPECT_EQ(shell.backend().pages_raised(), 0u);

  // A connected page is brought to the front and gets the event on its stream; nothing opens.
  test::HttpRequest events_request;
  events_request.target = "/events";
  events_request.headers = {{"Authorization", "Bearer " + shell.address().token}};
  {
    HttpClient page(shell.address().port);
    // An open event stream is what counts as a connected page.
    ASSERT_TRUE(page.open_stream(events_request));
    // Each of the three calls only raises the connected page, so pages_raised reaches 3 while
    // pages_opened stays at 3.
    EXPECT_TRUE(shell.on_main([&] {
      (void)main->show();
      (void)main->set_focus();
      return shell.app().show_page_with_event("open-settings");
    }));
    auto got = page.read_stream_until("\n\n");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "event: open-settings\ndata: null\n\n");
    EXPECT_EQ(shell.backend().pages_raised(), 3u);
    EXPECT_EQ(shell.backend().pages_opened(), 3u);

    // Closing only hides: the window survives, the page stays.
    ASSERT_TRUE(main->close());
    // Running trivial work on the main thread waits until the close request queued before it has
    // been handled.
    shell.on_main([] { return 0; });
    EXPECT_EQ(events, std::vector<std::string>{"main close"});
    EXPECT_EQ(shell.app().window("main"), main);
  }
  // Once the page has gone, the next show opens it again.
  ASSERT_TRUE(wait_until([&] {
    return shell.on_main([&] { return main->show(); }) && shell.backend().pages_opened() == 4u;
  }));
  ASSERT_TRUE(opened(4));
  EXPECT_EQ(sorted_urls(), (std::vector<std::string>{url, url, url, url + "&event=open-settings"}));
}

// A backend whose loop cannot take the exit request.
class RefusingQuitBackend : public HostBackend {
 public:
  // Every exit request is refused, as if the loop could not take it.
  Result<> quit(int) override { return std::unexpected("the event loop is full"); }
};

TEST_F(ShellTest, AnExitTheLoopCannotTakeEndsTheProcessAtOnceWithItsCode) {
  // In the threadsafe style the death test runs the statement in a freshly started copy of the
  // test program, not in a fork of this one with its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto core = std::make_shared<AppCore>(std::make_unique<RefusingQuitBackend>(), Builder{}, Context{});
        core->app().exit(0);
        std::_Exit(3);  // the program would have kept running
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellTest, MainWindowThatStartsHiddenOpensNothingUntilShown) {
  Shell shell;
  shell.context.main_window.visible = false;
  ASSERT_TRUE(shell.start());
  EXPECT_EQ(shell.backend().pages_opened(), 0u);
  ASSERT_TRUE(shell.app().window("main")->show());
  // The show is handled on the main thread; this flush waits for it before the count is read.
  shell.on_main([] { return 0; });
  EXPECT_EQ(shell.backend().pages_opened(), 1u);
}

TEST_F(ShellTest, WindowsBuiltOnTheMainThreadFollowTheirRequests) {
  Shell shell;
  std::vector<std::string> events;
  shell.on_window_event = [&](App&, Window& window, WindowEvent& event) {
    events.push_back(window.label() + (event.kind() == WindowEventKind::CloseRequested ? " close" : " destroyed"));
  };
  ASSERT_TRUE(shell.start());
  WindowAttributes cue;
  cue.label = "edge-cue-0";
  cue.visible = false;
  cue.decorations = false;
  // A hidden, undecorated window built on the main thread starts Hidden and is found under its
  // label.
  auto built = shell.on_main([&] { return shell.app().build_window(cue); });
  ASSERT_TRUE(built);
  auto* window = dynamic_cast<HostWindow*>(built->get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->state(), HostWindow::State::Hidden);
  EXPECT_EQ(shell.app().window("edge-cue-0"), *built);

  // A label already in use is refused.
  EXPECT_FALSE(shell.on_main([&] { return shell.app().build_window(cue); }));  // label taken
  WindowAttributes paged = cue;
  paged.label = "second";
  paged.page = "index.html";
  // A window that names a page is refused even on the main thread, and any window is refused when
  // built from app.io().
  EXPECT_FALSE(shell.on_main([&] { return shell.app().build_window(paged); }));
  std::promise<bool> off_main;
  boost::asio::post(shell.app().io(), [&] { off_main.set_value(shell.app().build_window(paged).has_value()); });
  EXPECT_FALSE(off_main.get_future().get());

  ASSERT_TRUE((*built)->show());
  ASSERT_TRUE((*built)->set_ignore_cursor(true));
  // show and set_ignore_cursor take effect on the main thread; the flush waits for them.
  shell.on_main([] { return 0; });
  EXPECT_EQ(window->state(), HostWindow::State::Shown);
  EXPECT_TRUE(window->ignores_cursor());

  ASSERT_TRUE((*built)->close());
  shell.on_main([] { return 0; });
  EXPECT_EQ(window->state(), HostWindow::State::Closed);
  // A close that no handler prevents gives "close" then "destroyed", and it removes the window, so
  // a later show fails.
  EXPECT_EQ(events, (std::vector<std::string>{"edge-cue-0 close", "edge-cue-0 destroyed"}));
  EXPECT_EQ(shell.app().window("edge-cue-0"), nullptr);
  EXPECT_FALSE((*built)->show());
}

TEST_F(ShellTest, TrayEventsReachTheTraysHandlersOnTheMainThread) {
  Shell shell;
  std::vector<std::string> seen;
  shell.setup = [&](App& app) -> Result<> {
    TraySpec spec;
    spec.id = "main";
    spec.icon = *app.default_window_icon();
    spec.tooltip = "Brindlemarch";
    spec.menu = {MenuItem::item("open", "Open Brindlemarch"), MenuItem::divider(), MenuItem::item("exit", "Exit")};
    spec.on_menu_event = [&](App& a, const std::string& item) { seen.push_back((a.on_main_thread() ? "menu " : "off ") + item); };
    spec.on_icon_event = [&](App&, const TrayIconEvent& event) {
      seen.push_back(event.kind == TrayIconEventKind::Click && event.button == MouseButton::Right ? "right click" : "other");
    };
    auto tray = app.add_tray_icon(spec);
    if (!tray) return std::unexpected(tray.error());
    // A second tray with an id already in use must be refused, or setup fails the start.
    if (app.add_tray_icon(spec)) return std::unexpected("a second tray with the same id was accepted");
    return {};
  };
  ASSERT_TRUE(shell.start());
  auto* tray = dynamic_cast<HostTrayIcon*>(shell.app().tray_by_id("main").get());
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->tooltip(), "Brindlemarch");
  // The default window icon is resource 1.
  EXPECT_EQ(tray->icon().resource_id, 1);
  EXPECT_EQ(tray->menu().size(), 3u);

  shell.on_main([&] {
    const auto& events = shell.app().core().backend_events();
    // Backend events find their tray by id and run its handlers on the main thread; an unknown id
    // is dropped.
    events.tray_menu("main", "open");
    events.tray_icon("main", TrayIconEvent{TrayIconEventKind::Click, MouseButton::Right});
    events.tray_menu("other", "open");  // no such tray: ignored
    return 0;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"menu open", "right click"}));

  // set_menu replaces the whole menu, and non-ASCII item text is kept as given.
  ASSERT_TRUE(tray->set_menu({MenuItem::item("open", "Brindlemarch öffnen")}));
  ASSERT_EQ(tray->menu().size(), 1u);
  EXPECT_EQ(tray->menu()[0].text, "Brindlemarch öffnen");
}

TEST_F(ShellTest, StateIsRegisteredOncePerType) {
  Shell shell;
  ASSERT_TRUE(shell.start());
  App& app = shell.app();
  // Only the first value of each type is kept, and an empty pointer is refused.
  EXPECT_TRUE(app.manage(std::make_shared<int>(5)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(6)));
  EXPECT_FALSE(app.manage(std::shared_ptr<double>()));
  ASSERT_TRUE(app.try_state<int>());
  EXPECT_EQ(*app.try_state<int>(), 5);
  EXPECT_EQ(app.try_state<double>(), nullptr);
}

// Sets an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  // name_ keeps the caller's pointer, so the name must outlive this object. A null value unsets
  // the variable, and the destructor restores the old value or unsets it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(ShellTest, DataFolderFollowsXdgDataHome) {
  Shell shell;
  ASSERT_TRUE(shell.start());
  App& app = shell.app();
  {
    // An absolute XDG_DATA_HOME is used as the roaming folder, and the app's folder is its
    // identifier beneath it.
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(app.roaming_app_data_dir(), std::filesystem::path("/srv/data"));
    EXPECT_EQ(app.app_data_dir(), std::filesystem::path("/srv/data/com.example.shell-test"));
  }
  ScopedEnv home("HOME", "/home/someone");
  // An unset, empty or relative XDG_DATA_HOME falls back to HOME/.local/share.
  for (const char* xdg_value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
    EXPECT_EQ(app.roaming_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
  }
  ScopedEnv no_home("HOME", nullptr);
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  // With neither HOME nor XDG_DATA_HOME set there is no data folder, and the call returns an
  // error.
  EXPECT_FALSE(app.app_data_dir());
}

TEST_F(ShellTest, TheBrowserGetsThePageAddressAsItsOneArgument) {
  const auto dir = std::filesystem::temp_directory_path() / ("brm-shell-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "browser";
  const auto out = dir / "browser.out";
  {
    std::ofstream file(script);
    // The script writes its argument count and first argument to a temporary file, then renames
    // it, so "browser.out" appears only once it is complete.
    file << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedEnv browser("BROWSER", script.c_str());

  Shell shell;
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(out); }));
  std::ifstream file(out);
  std::string count, url;
  std::getline(file, count);
  std::getline(file, url);
  // A count of "1" shows that the address is passed as a single argument and is not split by a
  // shell.
  EXPECT_EQ(count, "1");
  EXPECT_EQ(url, shell.app().core().page_url());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brm::shell
