#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/data_file.h"
#include "support/temp_folder.h"

namespace brm::base {
namespace {

// A pipe or a device in place of a data file is refused at once: neither waited on nor read.
TEST(ReadDataFile, RefusesSpecialFilesWithoutWaiting) {
  testing::TempFolder folder;
  const auto pipe = folder / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto device = folder / "device";
  std::filesystem::create_symlink("/dev/zero", device);

  for (const auto& path : {pipe, device}) {
    auto reading = std::async(std::launch::async, [path] { return read_data_file(path); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // A writer lets a reader stuck in open() go, so the test can end.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      FAIL() << path << " held the reader";
    }
    auto bytes = reading.get();
    ASSERT_FALSE(bytes) << path;
    EXPECT_FALSE(bytes.error().not_found) << path;
  }
}

}  // namespace
}  // namespace brm::base
