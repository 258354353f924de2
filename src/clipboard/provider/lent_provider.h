// The selections handed to the file-clipboard thread, lent rather than given: the thread and the
// objects it places hold them only through a loan that the thread's end takes back, so that nothing
// of the program's stays with a thread that another program keeps busy past the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "clipboard/virtual_files/file_contents_provider.h"

namespace brm::clipboard {

namespace detail {
struct Loans;
}

class LentProvider {
 public:
  LentProvider(std::shared_ptr<FileContentsProvider> provider, std::shared_ptr<detail::Loans> loans);
  LentProvider(const LentProvider&) = delete;
  LentProvider& operator=(const LentProvider&) = delete;
  // Lets the provider go, unless it was taken back.
  ~LentProvider();

  // The provider for one call: held while this lives, and never across a call into another program.
  class Borrowed {
   public:
    Borrowed() = default;
    Borrowed(Borrowed&& other) noexcept;
    Borrowed& operator=(Borrowed&&) = delete;
    ~Borrowed();

    explicit operator bool() const { return provider_ != nullptr; }
    FileContentsProvider* operator->() const { return provider_; }

   private:
    friend class LentProvider;
    Borrowed(LentProvider* lent, FileContentsProvider* provider) : lent_(lent), provider_(provider) {}

    LentProvider* lent_ = nullptr;
    FileContentsProvider* provider_ = nullptr;
  };

  // Empty once the loan has ended.
  Borrowed borrow();

 private:
  friend class LentProviders;
  // Later borrows get nothing, and the provider is aborted.
  void end_loan() noexcept;
  // Lets the provider go once no call holds it, or keeps it for good when `until` comes first.
  void let_go(std::chrono::steady_clock::time_point until) noexcept;

  const std::shared_ptr<detail::Loans> loans_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::shared_ptr<FileContentsProvider> provider_;
  bool ended_ = false;
  int borrowed_ = 0;
};

// Every provider lent to one file-clipboard thread.
class LentProviders {
 public:
  LentProviders();

  // A loan that has ended already once the loans have.
  std::shared_ptr<LentProvider> lend(std::shared_ptr<FileContentsProvider> provider);

  // Ends every loan: each provider is aborted, which ends the waits of the calls that hold it, and
  // is let go here, on the caller's thread, once those calls are over; one whose last holder lets go
  // meanwhile is waited for. A provider still held by a call at `until` is kept for good instead, so
  // that the call ends on a live provider and its last reference never goes after whatever it
  // returns to is gone.
  void take_back_all(std::chrono::steady_clock::time_point until) noexcept;

 private:
  const std::shared_ptr<detail::Loans> loans_;
};

}  // namespace brm::clipboard
