/*
 * Builds path text for both platform file systems: a base joined to a relative path, and a root
 * joined to its first names.
 */
#include "files/stream/file_system.h"

namespace brm::files {

std::string join_path(std::string_view base, std::string_view relative) {
  std::string out(base);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back('/');
  out.append(relative);
  return out;
}

// Root "/" with {"a","b","c"} and count 2 gives "/a/b"; count 0 gives the root alone.
std::string ancestor_path(const AbsolutePath& path, std::size_t count) {
  std::string out = path.root;
  for (std::size_t i = 0; i < count && i < path.components.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(path.components[i]);
  }
  return out;
}

}  // namespace brm::files
