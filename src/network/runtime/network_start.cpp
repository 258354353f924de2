// STUB: the network start, the accept loop, the nearby collector and the dial task.
#include "network/runtime/runtime.h"

namespace brm::runtime {

using Outcome = std::expected<void, secure::ConnectionError>;

Runtime::Task<Outcome> Runtime::start_network() { co_return Outcome{}; }
Runtime::Task<Outcome> Runtime::connect(std::string) { co_return std::unexpected(secure::ConnectionError::not_approved()); }

}  // namespace brm::runtime
