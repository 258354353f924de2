// Turns the other PC's input messages into system input here, and remembers what it holds pressed.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <set>

#include "input/mod/injection_backend.h"
#include "network/secure/wire_message.h"

namespace brm::input {

enum class InjectResult { Ok, Failed };

struct InjectedKey {
  std::uint16_t scan_code = 0;
  bool extended = false;
  // By scan code, then the plain key before its extended twin.
  auto operator<=>(const InjectedKey&) const = default;
};

// One per connection, used only by its task. Every record it sends carries the injection marker.
class InputInjector {
 public:
  explicit InputInjector(std::shared_ptr<InjectionBackend> backend);
  // Nothing stays pressed on this PC once the injector is gone.
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // Applies one received message. `Failed` for input while no `Enter` is in force, an `Enter`
  // while one is, anything the system refused, and clipboard or file messages.
  InjectResult inject_input(secure::WireMessage message);
  // Releases every held key, then every held button. Goes on after a release the system refused,
  // and always leaves both sets empty; `Failed` when any release was refused.
  InjectResult release_all_input();

  bool entered() const { return entered_; }
  const std::set<InjectedKey>& held_keys() const { return held_keys_; }
  const std::set<std::uint8_t>& held_buttons() const { return held_buttons_; }

 private:
  InjectResult enter(const secure::Enter& message);
  InjectResult move(const secure::MouseMove& message);
  InjectResult button(const secure::MouseButton& message);
  InjectResult wheel(const secure::Wheel& message);
  InjectResult key(const secure::Key& message);
  bool send_mouse(std::int32_t dx, std::int32_t dy, std::uint32_t mouse_data, std::uint32_t flags);
  bool send_key(const InjectedKey& key, bool pressed);
  bool send_button(std::uint8_t button, bool pressed);

  std::shared_ptr<InjectionBackend> backend_;
  bool entered_ = false;
  std::set<InjectedKey> held_keys_;
  std::set<std::uint8_t> held_buttons_;
};

}  // namespace brm::input
