/*
 * Dispatches the page's named commands through a fixed table, where each name carries either a
 * synchronous body run inline by invoke_handler or a coroutine body spawned on the app's io
 * context. Each body reads its arguments and the app state it needs, then returns JSON or an error
 * sentence. answer turns that into the invocation's resolve or reject. An escaping std::exception
 * becomes a "command failed: …" rejection on either path. The sharing commands share
 * change_sharing, and the runtime operations share on_runtime.
 */
#include "app/commands.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <expected>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/local_commands.h"
#include "edge_cue/edge_cue.h"
#include "input/controller/input_service.h"
#include "localization/language.h"
#include "network/runtime/runtime.h"
#include "network/runtime/warnings.h"
#include "sharing/sharing_settings.h"
#include "shell/arguments.h"
#include "tray/tray.h"

namespace brm::app {

namespace {

using Json = nlohmann::ordered_json;
using Reply = std::expected<Json, std::string>;
template <class T>
using Task = boost::asio::awaitable<T>;

// --- commands answered on the main thread ---

// The device id shown in the start-up object.
std::expected<std::string, std::string> local_device_id(shell::App& app, const shell::Invocation& request) {
  // required_state yields an error sentence when no Runtime is registered. get_bootstrap and
  // set_language both start here, so without a runtime they fail before reading or writing any
  // preference.
  auto peer_runtime = shell::required_state<runtime::Runtime>(app, request, "Runtime");
  if (!peer_runtime) return std::unexpected(peer_runtime.error());
  return (*peer_runtime)->device_id();
}

Reply get_bootstrap(shell::App& app, const shell::Invocation& request) {
  auto device_id = local_device_id(app, request);
  if (!device_id) return std::unexpected(device_id.error());
  return app::get_bootstrap(app.app_data_dir(), localization::system_ui_locale(), *device_id);
}

Reply set_language(shell::App& app, const shell::Invocation& request) {
  auto device_id = local_device_id(app, request);
  if (!device_id) return std::unexpected(device_id.error());
  auto language = shell::string_argument(request, "language");
  if (!language) return std::unexpected(language.error());
  // The tray is relabelled through this callback, which is handed the language code; the app-level
  // function decides when to call it.
  return app::set_language(app.app_data_dir(), *language, localization::system_ui_locale(), *device_id,
                           [&app](std::string_view code) { return tray::refresh_tray_language(app, code); });
}

Reply set_side(shell::App& app, const shell::Invocation& request) {
  auto side = shell::string_argument(request, "side");
  if (!side) return std::unexpected(side.error());
  return app::set_side(app.app_data_dir(), *side);
}

Reply set_crossing_preferences(shell::App& app, const shell::Invocation& request) {
  // Arguments are checked in the order edgeFlash, crossingFeel, edgeEffect. The first missing or
  // mistyped one ends the command with its error, before anything is saved.
  auto edge_flash = shell::bool_argument(request, "edgeFlash");
  if (!edge_flash) return std::unexpected(edge_flash.error());
  auto crossing_feel = shell::string_argument(request, "crossingFeel");
  if (!crossing_feel) return std::unexpected(crossing_feel.error());
  auto edge_effect = shell::string_argument(request, "edgeEffect");
  if (!edge_effect) return std::unexpected(edge_effect.error());
  // Each target is filled only when its state is present; otherwise that function member stays
  // empty. The enums are narrowed to the std::uint8_t the service and cue take.
  CrossingTargets targets;
  if (auto service = app.try_state<input::InputService>()) {
    targets.publish_crossing_feel = [service](CrossingFeel feel) {
      service->publish_crossing_feel(static_cast<std::uint8_t>(feel));
    };
  }
  if (auto cue = app.try_state<edge_cue::EdgeCue>()) {
    targets.apply_edge_cue = [cue](bool flash, EdgeEffect style) {
      cue->apply_preferences(flash, static_cast<std::uint8_t>(style));
    };
  }
  return app::set_crossing_preferences(app.app_data_dir(), *edge_flash, *crossing_feel, *edge_effect, targets);
}

Reply preview_edge_effect(shell::App& app, const shell::Invocation&) {
  // Without an EdgeCue the preview keeps its default ready value and an empty trigger.
  EdgePreview preview;
  if (auto cue = app.try_state<edge_cue::EdgeCue>()) {
    preview.ready = cue->ready();
    preview.trigger = [cue](ScreenSide edge, std::uint16_t position) {
      cue->trigger(static_cast<std::uint8_t>(edge), position);
    };
  }
  return app::preview_edge_effect(app.app_data_dir(), preview);
}

Reply open_website(shell::App&, const shell::Invocation&) { return app::open_website(); }

// --- commands run as tasks ---

Task<Reply> get_status(shell::App app, shell::Invocation request) {
  // The runtime's status is awaited, then rendered to JSON by runtime::status_json.
  auto peer_runtime = shell::required_state<runtime::Runtime>(app, request, "Runtime");
  if (!peer_runtime) co_return std::unexpected(peer_runtime.error());
  co_return runtime::status_json(co_await (*peer_runtime)->status());
}
// Changes the sharing switches by `rule` with the given side; a change that could not be both
// applied and saved leaves the warning "sharingSaveFailed" (stored after the settings lock is gone).
Task<Reply> change_sharing(const shell::App& app, const shell::Invocation& request, std::uint8_t side,
                           std::function<sharing::SharingPair(sharing::SharingPair)> rule) {
  // The states are required in this order: Runtime, SharingSettings, then SharingServices, whose
  // error names "InputService". A missing one returns before update runs.
  auto peer_runtime = shell::required_state<runtime::Runtime>(app, request, "Runtime");
  if (!peer_runtime) co_return std::unexpected(peer_runtime.error());
  auto settings = shell::required_state<sharing::SharingSettings>(app, request, "SharingSettings");
  if (!settings) co_return std::unexpected(settings.error());
  auto services = shell::required_state<sharing::SharingServices>(app, request, "InputService");
  if (!services) co_return std::unexpected(services.error());
  // update applies `rule` to the side's current pair; a failed result carries the sentence the
  // page is given.
  auto changed = co_await (*settings)->update(**services, side, std::move(rule));
  if (!changed) {
    // The warning is awaited before the error is returned, so the runtime already holds it when
    // the page sees the rejection.
    co_await (*peer_runtime)->set_warning(std::string(runtime::warning::kSharingSaveFailed));
    co_return std::unexpected(changed.error());
  }
  // Success is answered with JSON null.
  co_return Json(nullptr);
}

Task<Reply> set_input(shell::App app, shell::Invocation request) {
  auto enabled = shell::bool_argument(request, "enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  auto side_word = shell::string_argument(request, "side");
  if (!side_word) co_return std::unexpected(side_word.error());
  // An unknown side word is refused with "Choose a screen side" before any sharing state is
  // touched.
  auto side = screen_side_from_word(*side_word);
  if (!side) co_return std::unexpected(std::string("Choose a screen side"));
  co_return co_await change_sharing(app, request, static_cast<std::uint8_t>(*side),
                                    [on = *enabled](sharing::SharingPair old) {
                                      return sharing::SharingPair{on, old.clipboard};
                                    });
}

Task<Reply> set_clipboard(shell::App app, shell::Invocation request) {
  auto enabled = shell::bool_argument(request, "enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  // Unlike set_input, the side is read from the saved preference rather than from an argument. A
  // failure to read it rejects with that error.
  auto side = current_side(app.app_data_dir());
  if (!side) co_return std::unexpected(side.error());
  co_return co_await change_sharing(app, request, static_cast<std::uint8_t>(*side),
                                    [on = *enabled](sharing::SharingPair old) {
                                      // The rule keeps the input switch and replaces the
                                      // clipboard. For example, an old pair {true, false} with
                                      // enabled = true becomes {true, true}.
                                      return sharing::SharingPair{old.input, on};
                                    });
}

Task<Reply> reset_sharing_preferences(shell::App app, shell::Invocation request) {
  auto side = current_side(app.app_data_dir());
  if (!side) co_return std::unexpected(side.error());
  co_return co_await change_sharing(app, request, static_cast<std::uint8_t>(*side),
                                    [](sharing::SharingPair) { return sharing::SharingPair{}; });
}

// Runs one of the runtime's operations: null on success, else the failure's sentence.
template <class Operation>
Task<Reply> on_runtime(const shell::App& app, const shell::Invocation& request, Operation operation) {
  auto peer_runtime = shell::required_state<runtime::Runtime>(app, request, "Runtime");
  if (!peer_runtime) co_return std::unexpected(peer_runtime.error());
  // If the operation's awaitable yields void, it is only awaited and counts as success. Otherwise
  // the result is tested, and a failure is rejected with its error's message().
  if constexpr (std::is_void_v<typename std::invoke_result_t<Operation&, runtime::Runtime&>::value_type>) {
    co_await operation(**peer_runtime);
  } else if (auto outcome = co_await operation(**peer_runtime); !outcome) {
    co_return std::unexpected(std::string(outcome.error().message()));
  }
  co_return Json(nullptr);
}

Task<Reply> pause_control(shell::App app, shell::Invocation request) {
  auto paused = shell::bool_argument(request, "paused");
  if (!paused) co_return std::unexpected(paused.error());
  // The lambda captures `paused` by reference. This holds because the operation is awaited inside
  // this coroutine's frame, which owns the variable.
  co_return co_await on_runtime(app, request, [&](runtime::Runtime& peer) { return peer.set_paused(*paused); });
}

Task<Reply> connect_pc(shell::App app, shell::Invocation request) {
  auto peer_id = shell::string_argument(request, "peerId");
  if (!peer_id) co_return std::unexpected(peer_id.error());
  co_return co_await on_runtime(app, request, [&](runtime::Runtime& peer) { return peer.connect(*peer_id); });
}

Task<Reply> choose_pairing(shell::App app, shell::Invocation request) {
  auto peer_id = shell::string_argument(request, "peerId");
  if (!peer_id) co_return std::unexpected(peer_id.error());
  auto allow = shell::bool_argument(request, "allow");
  if (!allow) co_return std::unexpected(allow.error());
  co_return co_await on_runtime(app, request,
                                [&](runtime::Runtime& peer) { return peer.choose_pairing(*peer_id, *allow); });
}

Task<Reply> forget_pc(shell::App app, shell::Invocation request) {
  auto peer_id = shell::string_argument(request, "peerId");
  if (!peer_id) co_return std::unexpected(peer_id.error());
  co_return co_await on_runtime(app, request, [&](runtime::Runtime& peer) { return peer.forget(*peer_id); });
}

using SyncBody = Reply (*)(shell::App&, const shell::Invocation&);
using AsyncBody = Task<Reply> (*)(shell::App, shell::Invocation);

// The helpers below set exactly one of sync and async; invoke_handler branches on sync being
// non-null.
struct Command {
  CommandInfo info;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

constexpr Command main_thread(std::string_view name, SyncBody body) {
  return {{name, CommandThread::Main}, body, nullptr};
}
constexpr Command task(std::string_view name, AsyncBody body) {
  return {{name, CommandThread::Task}, nullptr, body};
}

// The order here is the order command_table reports. The array size 14 must equal the number of
// entries, and kCommandInfos repeats that count.
const std::array<Command, 14> kCommands = {
    main_thread("get_bootstrap", &get_bootstrap),
    task("get_status", &get_status),
    main_thread("set_language", &set_language),
    main_thread("set_side", &set_side),
    task("set_input", &set_input),
    task("set_clipboard", &set_clipboard),
    task("reset_sharing_preferences", &reset_sharing_preferences),
    task("pause_control", &pause_control),
    task("connect_pc", &connect_pc),
    task("choose_pairing", &choose_pairing),
    task("forget_pc", &forget_pc),
    main_thread("set_crossing_preferences", &set_crossing_preferences),
    main_thread("preview_edge_effect", &preview_edge_effect),
    main_thread("open_website", &open_website),
};

// Copies each entry's info in table order, so command_table can hand out a span of CommandInfo
// alone.
const std::array<CommandInfo, 14> kCommandInfos = [] {
  std::array<CommandInfo, 14> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) infos[i] = kCommands[i].info;
  return infos;
}();

void answer(const shell::Responder& respond, const Reply& reply) {
  if (reply) {
    respond.resolve(*reply);
  } else {
    respond.reject(reply.error());
  }
}

// respond is copied first because request is moved into the body; the answer must still reach the
// page afterwards.
Task<void> run_task(AsyncBody body, shell::App app, shell::Invocation request) {
  const auto respond = request.respond;
  Reply reply;
  try {
    reply = co_await body(std::move(app), std::move(request));
  } catch (const std::exception& error) {
    // Only std::exception is caught here. The error's what() is appended to "command failed: " and
    // rejected like any other failure.
    reply = std::unexpected(std::string("command failed: ") + error.what());
  }
  answer(respond, reply);
}

}  // namespace

std::span<const CommandInfo> command_table() { return kCommandInfos; }

// Searches the table linearly and exactly, taking the first entry whose name equals the command.
bool invoke_handler(shell::App& app, shell::Invocation& invocation) {
  for (const auto& command : kCommands) {
    if (command.info.name != invocation.command) continue;
    if (command.sync) {
      Reply reply;
      try {
        // The sync body runs on the caller's thread, and it is answered before invoke_handler
        // returns.
        reply = command.sync(app, invocation);
      } catch (const std::exception& error) {
        reply = std::unexpected(std::string("command failed: ") + error.what());
      }
      answer(invocation.respond, reply);
    } else {
      // The app and invocation are copied into run_task's by-value parameters. invoke_handler
      // returns true at once, and the answer arrives when the detached task finishes.
      boost::asio::co_spawn(app.io(), run_task(command.async, app, invocation),
                            boost::asio::detached);
    }
    return true;
  }
  // An unknown name gets no answer here; the caller is told only through the false return.
  return false;
}

}  // namespace brm::app
