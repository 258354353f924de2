// What the user's other programs do with the clipboard of one machine of the host build, for the
// program tests: the machine is the folder in BRM_HOST_CLIPBOARD, shared with the copy of the
// program that runs there. Each command prints one line on success and a reason on standard
// error on failure.
//
//   host_clipboard_tool put-text FILE           puts FILE's UTF-8 text on the clipboard
//   host_clipboard_tool wait-text FILE MS       prints "waiting", waits until the clipboard text
//                                               equals FILE's
//   host_clipboard_tool put-files PATH...       puts a file list on the clipboard
//   host_clipboard_tool put-files-after-text FILE DELAY-MS PATH...
//                                               prints "waiting", waits until the clipboard text
//                                               equals FILE's, then DELAY-MS more, and puts a file
//                                               list on the clipboard
//   host_clipboard_tool read-files ROOT MS      prints "waiting", waits for new virtual files of
//                                               the program, prints "reading", reads each file
//                                               through the program's provider and compares every
//                                               byte with the same relative path under ROOT
//   host_clipboard_tool has-virtual-files       prints "yes" or "no"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/host_clipboard.h"

namespace {

using namespace brm;
using Clock = std::chrono::steady_clock;

int fail(const std::string& why) {
  std::fprintf(stderr, "host_clipboard_tool: %s\n", why.c_str());
  return 1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int wait_text(const char* file, long limit_ms) {
  const std::string expected = read_file(file);
  const auto start = Clock::now();
  say("waiting");
  const auto seen = [&] {
    const auto text = clipboard::read_clipboard_text();
    return text && text->text == expected;
  };
  while (!seen()) {
    if (ms_since(start) > limit_ms) return fail("the clipboard text never became the expected one");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  say("seen " + std::to_string(ms_since(start)));
  return 0;
}

int put_files(int count, char** paths) {
  std::vector<std::u16string> list;
  for (int i = 0; i < count; ++i) {
    auto path = base::utf8_to_utf16(std::filesystem::absolute(paths[i]).string());
    if (!path) return fail("a path is not UTF-8");
    list.push_back(std::move(*path));
  }
  clipboard::host::set_files(std::move(list));
  say("put");
  return 0;
}

// Compares one file's bytes as the provider hands them out; `first` and `last` are when the first
// bytes of the selection and the last ones came.
bool same_file(clipboard::FileContentsProvider& files, std::size_t index, const std::filesystem::path& source,
               std::uint64_t& total, Clock::time_point& first, Clock::time_point& last) {
  const std::string expected = read_file(source);
  if (const auto ready = files.wait_ready(index); !clipboard::succeeded(ready)) {
    std::fprintf(stderr, "host_clipboard_tool: waiting for %s failed with 0x%08X\n", source.c_str(),
                 static_cast<unsigned>(ready));
    return false;
  }
  std::vector<std::byte> buffer(256 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    const auto read = files.read_at(index, offset, buffer.data(), buffer.size());
    if (const auto* failed = std::get_if<clipboard::HResult>(&read)) {
      std::fprintf(stderr, "host_clipboard_tool: reading %s failed with 0x%08X\n", source.c_str(),
                   static_cast<unsigned>(*failed));
      return false;
    }
    const std::size_t size = std::get<std::size_t>(read);
    if (size == 0) break;
    if (first == Clock::time_point{}) first = Clock::now();
    if (offset + size > expected.size() || std::memcmp(expected.data() + offset, buffer.data(), size) != 0) {
      std::fprintf(stderr, "host_clipboard_tool: the bytes differ from %s\n", source.c_str());
      return false;
    }
    offset += size;
    total += size;
    last = Clock::now();
  }
  if (offset != expected.size()) {
    std::fprintf(stderr, "host_clipboard_tool: %s ended early\n", source.c_str());
    return false;
  }
  return true;
}

int read_files(const std::filesystem::path& root, long limit_ms) {
  // Only a placement made after this start counts: an earlier copy may still be on the clipboard.
  const std::uint32_t first_sequence = clipboard::clipboard_sequence_number();
  const auto start = Clock::now();
  say("waiting");
  std::shared_ptr<clipboard::FileContentsProvider> files;
  while (!files) {
    if (clipboard::clipboard_sequence_number() != first_sequence && clipboard::clipboard_has_remote_origin()) {
      files = clipboard::host::virtual_files_of_another_process();
    }
    if (files) break;
    if (ms_since(start) > limit_ms) return fail("no new virtual files came to the clipboard");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto placed = Clock::now();
  say("reading");
  const auto& entries = files->manifest().entries;
  std::uint64_t total = 0;
  int folders = 0, wrong = 0;
  Clock::time_point first{}, last{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto source = root / entries[i].relative_path;
    const bool listed_folder = entries[i].kind == files::EntryKind::directory;
    if (listed_folder || std::filesystem::is_directory(source)) {
      if (listed_folder != std::filesystem::is_directory(source)) {
        std::fprintf(stderr, "host_clipboard_tool: %s is a folder on one side only\n", source.c_str());
        ++wrong;
      }
      ++folders;
      continue;
    }
    if (!same_file(*files, i, source, total, first, last)) ++wrong;
  }
  const auto spread = std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count();
  say("entries " + std::to_string(entries.size()) + " folders " + std::to_string(folders) + " bytes " +
      std::to_string(total) + " first-to-last-ms " + std::to_string(spread) + " placed-after-ms " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(placed - start).count()) +
      " read-ms " + std::to_string(ms_since(placed)));
  return wrong == 0 && !entries.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!clipboard::host::shared_between_processes()) return fail("BRM_HOST_CLIPBOARD names no folder");
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "put-text" && argc == 3) {
    clipboard::host::set_text(read_file(argv[2]));
    say("put");
    return 0;
  }
  if (command == "wait-text" && argc == 4) return wait_text(argv[2], std::strtol(argv[3], nullptr, 10));
  if (command == "put-files" && argc >= 3) return put_files(argc - 2, argv + 2);
  // A tool started only once the text is there comes far later than a user can copy: its own
  // start takes longer than the moments after a change that tests aim at.
  if (command == "put-files-after-text" && argc >= 5) {
    if (const int waited = wait_text(argv[2], 15'000); waited != 0) return waited;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(argv[3], nullptr, 10)));
    return put_files(argc - 4, argv + 4);
  }
  if (command == "read-files" && argc == 4) return read_files(argv[2], std::strtol(argv[3], nullptr, 10));
  if (command == "has-virtual-files" && argc == 2) {
    say(clipboard::clipboard_has_remote_origin() ? "yes" : "no");
    return 0;
  }
  return fail(
      "usage: put-text FILE | wait-text FILE MS | put-files PATH... | put-files-after-text FILE DELAY-MS PATH... | "
      "read-files ROOT MS | has-virtual-files");
}
