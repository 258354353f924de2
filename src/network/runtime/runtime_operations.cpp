// STUB: the runtime's operations other than connect.
#include "network/runtime/runtime.h"

namespace brm::runtime {

using Outcome = std::expected<void, secure::ConnectionError>;

Runtime::Task<Outcome> Runtime::choose_pairing(std::string, bool) { co_return std::unexpected(secure::ConnectionError::not_approved()); }
Runtime::Task<Outcome> Runtime::forget(std::string) { co_return std::unexpected(secure::ConnectionError::wrong_device()); }
Runtime::Task<void> Runtime::set_paused(bool) { co_return; }
Runtime::Task<void> Runtime::set_input_enabled(bool) { co_return; }
Runtime::Task<void> Runtime::set_clipboard_enabled(bool) { co_return; }
Runtime::Task<Outcome> Runtime::send_input(secure::WireMessage) { co_return std::unexpected(secure::ConnectionError::not_approved()); }
Runtime::Task<Outcome> Runtime::send_data_message(secure::WireMessage) { co_return std::unexpected(secure::ConnectionError::not_approved()); }
Runtime::Task<std::optional<FileTransferTarget>> Runtime::file_transfer_target() { co_return std::nullopt; }
Runtime::Task<void> Runtime::reconnect() { co_return; }

}  // namespace brm::runtime
