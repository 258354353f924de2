/*
 * Builds the application core on the platform backend and runs it on the calling thread.
 */
#include "shell/app_core.h"

namespace brm::shell {

Result<int> run(Builder builder, Context context) {
  auto core = std::make_shared<AppCore>(make_backend(), std::move(builder), std::move(context));
  return core->run();
}

}  // namespace brm::shell
