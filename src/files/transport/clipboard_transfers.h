// The file transfers as the clipboard service starts them, on this system's files and clipboard.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "clipboard/service/file_transfers.h"

namespace brm::files {

// `blocking`: where file-system work may block (the shell's pool).
clipboard::FileTransfers system_file_transfers(boost::asio::any_io_executor blocking);

}  // namespace brm::files
