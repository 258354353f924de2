#include "clipboard/provider/lent_provider.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace brm::clipboard {

namespace detail {

// What the loans of one thread share.
struct Loans {
  std::mutex mutex;
  std::condition_variable let_go;
  bool ended = false;
  std::size_t holding = 0;  // loans whose provider has not gone yet, wherever it goes
  std::vector<std::weak_ptr<LentProvider>> lent;
  // Room for every loan, made as they are lent, so that the end needs no memory.
  std::vector<std::shared_ptr<LentProvider>> ending;

  void gone() {
    std::lock_guard lock(mutex);
    if (--holding == 0) let_go.notify_all();
  }
};

}  // namespace detail

namespace {

// Providers whose calls outlasted the end: never let go, and still reachable, as they are kept on purpose.
void keep_for_good(std::shared_ptr<FileContentsProvider> provider) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<FileContentsProvider>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::move(provider));
}

}  // namespace

LentProvider::LentProvider(std::shared_ptr<FileContentsProvider> provider, std::shared_ptr<detail::Loans> loans)
    : loans_(std::move(loans)), provider_(std::move(provider)) {}

LentProvider::~LentProvider() {
  if (!provider_) return;
  provider_.reset();
  loans_->gone();
}

LentProvider::Borrowed::Borrowed(Borrowed&& other) noexcept
    : lent_(std::exchange(other.lent_, nullptr)), provider_(std::exchange(other.provider_, nullptr)) {}

LentProvider::Borrowed::~Borrowed() {
  if (!lent_) return;
  std::lock_guard lock(lent_->mutex_);
  if (--lent_->borrowed_ == 0) lent_->returned_.notify_all();
}

LentProvider::Borrowed LentProvider::borrow() {
  std::lock_guard lock(mutex_);
  if (ended_ || !provider_) return {};
  ++borrowed_;
  return Borrowed(this, provider_.get());
}

void LentProvider::end_loan() noexcept {
  FileContentsProvider* provider = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    provider = provider_.get();
  }
  // Only let_go takes the provider out, after this.
  if (!provider) return;
  try {
    provider->abort();
  } catch (...) {
  }
}

void LentProvider::let_go(std::chrono::steady_clock::time_point until) noexcept {
  std::shared_ptr<FileContentsProvider> provider;
  bool returned = false;
  {
    std::unique_lock lock(mutex_);
    returned = returned_.wait_until(lock, until, [this] { return borrowed_ == 0; });
    provider = std::move(provider_);
  }
  if (!provider) return;
  if (returned) {
    provider.reset();  // outside the lock: letting a selection go may take a while
  } else {
    keep_for_good(std::move(provider));
  }
  loans_->gone();
}

LentProviders::LentProviders() : loans_(std::make_shared<detail::Loans>()) {}

std::shared_ptr<LentProvider> LentProviders::lend(std::shared_ptr<FileContentsProvider> provider) {
  std::lock_guard lock(loans_->mutex);
  if (loans_->ended || !provider) return std::make_shared<LentProvider>(nullptr, loans_);
  std::erase_if(loans_->lent, [](const std::weak_ptr<LentProvider>& lent) { return lent.expired(); });
  loans_->ending.reserve(loans_->lent.size() + 1);
  loans_->lent.reserve(loans_->lent.size() + 1);
  auto lent = std::make_shared<LentProvider>(std::move(provider), loans_);
  loans_->lent.push_back(lent);
  ++loans_->holding;
  return lent;
}

void LentProviders::take_back_all(std::chrono::steady_clock::time_point until) noexcept {
  auto& loans = *loans_;
  {
    std::lock_guard lock(loans.mutex);
    loans.ended = true;
    for (const auto& loan : loans.lent) {
      if (auto lent = loan.lock()) loans.ending.push_back(std::move(lent));
    }
    loans.lent.clear();
  }
  // Every provider is aborted before any is waited for, so that their calls end together.
  for (const auto& lent : loans.ending) lent->end_loan();
  for (const auto& lent : loans.ending) lent->let_go(until);
  loans.ending.clear();
  std::unique_lock lock(loans.mutex);
  loans.let_go.wait_until(lock, until, [&] { return loans.holding == 0; });
}

}  // namespace brm::clipboard
