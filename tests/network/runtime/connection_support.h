// Two runtimes in one process joined over loopback TCP, and a hand-driven peer for the connection tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "network/runtime/connection.h"
#include "network/runtime/runtime.h"
#include "network/secure/device_identity.h"
#include "network/secure/secure_session.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

namespace brm::runtime::testing {

// One PC: a runtime with its own identity and data folder on the test's clock.
struct Pc {
  Pc(const std::string& name, std::shared_ptr<base::ManualClock> clock);
  const std::string& id() const { return runtime->device_id(); }
  NearbyPeer as_nearby() const;

  brm::testing::TempFolder folder;
  secure::SharedIdentity identity;
  SharedRuntime runtime;
};

// The far end of a connection driven by the test: it says what the test tells it to and keeps
// everything it receives.
struct ScriptedPeer {
  secure::SharedIdentity identity;
  std::optional<secure::SecureSession> session;
  std::vector<secure::WireMessage> received;
  bool closed = false;

  std::size_t count(const secure::WireMessage& message) const;
  // What arrived, without the keep-alive pings.
  std::vector<secure::WireMessage> said() const;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // Shuts both runtimes down; every connection must end.
  void TearDown() override;

  // `a_` dials `b_` (or whoever `expected` names) over loopback; `b_` accepts.
  void join(std::optional<NearbyPeer> expected = std::nullopt);
  // Runs the connection task for `pc` as the accepting side; returns the dialling end.
  boost::asio::ip::tcp::socket accept_on(Pc& pc);
  // A peer that `pc` trusts (or not), its handshake done as the dialling side; nothing exchanged yet.
  ScriptedPeer& handshaken_peer(Pc& pc, bool trusted);
  // As above, then the trust exchange; with `trusted`, `pc` registers it as the connected PC.
  ScriptedPeer& scripted_peer(Pc& pc, bool trusted);
  // Starts keeping what the peer receives.
  void listen(ScriptedPeer& peer);
  void say(ScriptedPeer& peer, const secure::WireMessage& message);

  // Runs the io until `done`; false when it never comes (a hang guard in real time, not a timing test).
  [[nodiscard]] bool run_until(const std::function<bool()>& done);
  bool all_tasks_done() const;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return test::run_until_done(io_, std::move(task));
  }
  template <class F>
  auto read(Pc& pc, F f) {
    return run(pc.runtime->with_state(std::move(f)));
  }
  StatusSnapshot status(Pc& pc) { return run(pc.runtime->status()); }
  bool connected(Pc& pc);
  bool pairing_shown(Pc& pc);
  void trust(Pc& pc, const std::string& id, const std::string& name);
  void advance(std::chrono::milliseconds step);

  boost::asio::io_context io_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  Pc a_{"Desk", clock_};
  Pc b_{"Tower", clock_};
  std::vector<std::shared_ptr<test::Outcome<void>>> tasks_;
  std::vector<std::unique_ptr<ScriptedPeer>> peers_;
};

}  // namespace brm::runtime::testing
