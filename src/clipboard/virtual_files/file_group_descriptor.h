// The shell's file group descriptor for a selection: the bytes behind "FileGroupDescriptorW".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "clipboard/virtual_files/hresult.h"
#include "manifest/manifest.h"

namespace brm::clipboard {

struct DescriptorEntry {
  std::string relative_path;  // '/'-separated UTF-8
  std::uint64_t size = 0;
  bool directory = false;
};

std::vector<DescriptorEntry> descriptor_entries(const files::Manifest& manifest);

// Whether build_file_group_descriptor would take the manifest's entries, without copying them or building
// the bytes (592 per entry).
bool can_build_file_group_descriptor(const files::Manifest& manifest);

// The FILEGROUPDESCRIPTORW bytes, or E_INVALIDARG for a list the shell cannot take.
std::expected<std::vector<std::byte>, HResult> build_file_group_descriptor(const std::vector<DescriptorEntry>& entries);

}  // namespace brm::clipboard
