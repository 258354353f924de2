#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/temp_folder.h"

namespace brm::base {
namespace {

// Lowers the file-size limit so that a write fails part-way (EFBIG), as a full
// disk would; restores the limit and the signal afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(WriteFileAtomically, TornWriteLeavesOldContentAndNoTemporaryFile) {
  brm::testing::TempFolder folder;
  auto target = folder / "trusted-peer-v1.json";
  brm::testing::write_file(target, "old");
  FileResult<> result;
  {
    FileSizeLimit limit(16);
    result = write_file_atomically(target, std::string(4096, 'x'));
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, FileStep::write);
  EXPECT_EQ(brm::testing::read_file(target), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"trusted-peer-v1.json"});
}

}  // namespace
}  // namespace brm::base
