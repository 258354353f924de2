/*
 * Builds the status snapshot from the runtime state and turns it into the JSON the page polls.
 * snapshot_of copies the flags, the pairing, the connected PC and the warning, lists only nearby
 * PCs heard within the freshness window, and sorts them by name and then by id. It leaves trusted
 * empty, so the caller fills it in. status_json writes every key in a fixed order and writes null
 * for an absent optional.
 */
#include "network/runtime/status.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace brm::runtime {

namespace {

using Json = nlohmann::ordered_json;

Json peer_json(const PeerSummary& peer) { return Json{{"id", peer.id}, {"name", peer.name}}; }

template <class T, class F>
Json optional_json(const std::optional<T>& value, F to_json) {
  // An absent value still writes its key, as null, so the page sees the same set of keys in every
  // reply.
  return value ? to_json(*value) : Json(nullptr);
}

}  // namespace

StatusSnapshot snapshot_of(const RuntimeState& state, const std::string& local_name, base::Clock::time_point now) {
  StatusSnapshot status;
  // Stale entries are skipped rather than removed: with the 8 second window, one last heard 7.9 s
  // before now is listed and one heard 8 s before is not.
  for (const auto& [id, entry] : state.nearby)
    if (heard_recently(entry.last_heard, now)) status.nearby.push_back({entry.peer.id, entry.peer.name});
  // std::string compares bytes as unsigned, with a prefix first: UTF-8 byte order.
  std::ranges::stable_sort(status.nearby, [](const PeerSummary& a, const PeerSummary& b) {
    // Equal names fall back to the id, so two PCs both named "Desk" always list in the same order
    // between polls.
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  status.ready = state.ready;
  status.local_name = local_name;
  if (state.pairing)
    status.pairing = PairingSummary{state.pairing->id, state.pairing->name, state.pairing->code,
                                    state.pairing->waiting_for_peer};
  if (state.connected) status.connected = PeerSummary{state.connected->id, state.connected->name};
  // Copied as it stands, so the code reaches the page unchanged for the page to word.
  status.warning = state.warning;
  status.paused = state.paused;
  status.input_enabled = state.input_enabled;
  status.clipboard_enabled = state.clipboard_enabled;
  return status;
}

Json status_json(const StatusSnapshot& status) {
  Json nearby = Json::array();
  for (const auto& peer : status.nearby) nearby.push_back(peer_json(peer));
  return Json{
      {"ready", status.ready},
      {"local_name", status.local_name},
      {"nearby", std::move(nearby)},
      {"pairing", optional_json(status.pairing,
                                [](const PairingSummary& p) {
                                  return Json{{"id", p.id},
                                              {"name", p.name},
                                              {"code", p.code},
                                              {"waiting_for_peer", p.waiting_for_peer}};
                                })},
      {"connected", optional_json(status.connected, peer_json)},
      {"trusted", optional_json(status.trusted, peer_json)},
      {"warning", optional_json(status.warning, [](const std::string& w) { return Json(w); })},
      {"paused", status.paused},
      {"input_enabled", status.input_enabled},
      {"clipboard_enabled", status.clipboard_enabled},
  };
}

}  // namespace brm::runtime
