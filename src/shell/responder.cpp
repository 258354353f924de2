/*
 * Turns JSON values into reply text and makes sure each page command is answered at most once. A
 * Responder shares one State among its copies, and the first resolve or reject wins. A
 * default-built Responder has no State, so both calls do nothing.
 */
#include <atomic>

#include <nlohmann/json.hpp>

#include "shell/json_reply.h"
#include "shell/shell.h"

namespace brm::shell {

std::string json_reply(const nlohmann::json& value) {
  // Compact output with non-ASCII left as is; invalid UTF-8 in strings becomes U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_reply(std::string_view text) { return json_reply(nlohmann::json(std::string(text))); }

struct Responder::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string body) {
    // exchange lets exactly one caller through, even when threads race.
    if (answered.exchange(true)) return;
    if (sink) sink(ok, std::move(body));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(const nlohmann::json& value) const {
  if (state_) state_->answer(true, json_reply(value));
}

void Responder::reject(std::string_view error_text) const {
  if (state_) state_->answer(false, json_string_reply(error_text));
}

}  // namespace brm::shell
