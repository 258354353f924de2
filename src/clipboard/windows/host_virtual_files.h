// The host build's stand-in for what COM's marshalling does for virtual files: the process that
// placed them serves the provider's reads over a local socket, and another process of the same
// machine reads them through a provider of its own that forwards each call.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "clipboard/virtual_files/file_contents_provider.h"

namespace brm::clipboard::host {

class VirtualFilesServer {
 public:
  // Nothing when the socket cannot be made.
  static std::unique_ptr<VirtualFilesServer> start(std::string socket_path, std::shared_ptr<FileContentsProvider> files);
  ~VirtualFilesServer();
  VirtualFilesServer(const VirtualFilesServer&) = delete;
  VirtualFilesServer& operator=(const VirtualFilesServer&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  // Implementation detail of start(); public for std::make_unique.
  VirtualFilesServer(std::string socket_path, int listener, std::shared_ptr<FileContentsProvider> files);

 private:
  std::string socket_path_;
  int listener_;
  std::atomic<bool> stopping_ = false;
  std::thread accepting_;
};

// Nothing when nobody serves at `socket_path` or the selection cannot be read from it.
std::shared_ptr<FileContentsProvider> connect_virtual_files(const std::string& socket_path);

}  // namespace brm::clipboard::host
