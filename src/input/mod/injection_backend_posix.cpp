#include <memory>

#include "input/mod/injection_backend.h"
#include "input/mod/recording_injection_backend.h"

namespace brm::input {

std::shared_ptr<InjectionBackend> make_system_injection_backend() {
  auto backend = std::make_shared<RecordingInjectionBackend>();
  backend->keep_records = false;
  backend->screen = base::primary_screen_pixels();
  return backend;
}

}  // namespace brm::input
