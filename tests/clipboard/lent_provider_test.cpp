#include "clipboard/provider/lent_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "clipboard/fake_provider.h"

namespace brm::clipboard {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;

// A selection whose one file has none of its bytes yet: a read of it waits until it is aborted. The
// provider reports, as it goes, whether it had been aborted; letting it go takes `letting_go`.
struct WatchedSelection {
  explicit WatchedSelection(std::chrono::microseconds letting_go = {}) {
    provider = std::shared_ptr<FakeProvider>(
        new FakeProvider(testing::make_manifest({{"a.bin", files::EntryKind::file, 4, {}}}), {"abcd"}),
        [this, letting_go](FakeProvider* gone) {
          aborted_when_gone = gone->aborted();
          delete gone;
          std::this_thread::sleep_for(letting_go);
          this->gone = true;
        });
    watched = provider;
  }
  std::shared_ptr<FakeProvider> provider;
  std::weak_ptr<FakeProvider> watched;
  std::atomic<bool> gone{false};
  std::atomic<bool> aborted_when_gone{false};
};

std::variant<std::size_t, HResult> read_first_byte(LentProvider& lent) {
  auto provider = lent.borrow();
  if (!provider) return kEAbort;
  std::byte byte;
  return provider->read_at(0, 0, &byte, 1);
}

auto far_bound() { return std::chrono::steady_clock::now() + 10s; }

TEST(LentProviders, CallsReachTheProviderUntilTheLoansEnd) {
  WatchedSelection selection;
  LentProviders loans;
  auto lent = loans.lend(std::move(selection.provider));
  selection.watched.lock()->release_all();
  EXPECT_EQ(read_first_byte(*lent), (std::variant<std::size_t, HResult>(std::size_t{1})));

  loans.take_back_all(far_bound());
  // Aborted, and gone by the time the end returned, although the loan itself lives on.
  EXPECT_TRUE(selection.gone);
  EXPECT_TRUE(selection.aborted_when_gone);
  EXPECT_FALSE(lent->borrow());
  EXPECT_EQ(read_first_byte(*lent), (std::variant<std::size_t, HResult>(kEAbort)));

  // Whatever is lent after the end is not held at all.
  WatchedSelection late;
  auto late_loan = loans.lend(std::move(late.provider));
  EXPECT_TRUE(late.gone);
  EXPECT_FALSE(late_loan->borrow());
}

TEST(LentProviders, LastHolderLetsGoAsBeforeTheEnd) {
  WatchedSelection selection;
  LentProviders loans;
  auto lent = loans.lend(std::move(selection.provider));
  lent.reset();
  EXPECT_TRUE(selection.gone);
  EXPECT_FALSE(selection.aborted_when_gone);
  loans.take_back_all(far_bound());
}

// A read that waits for bytes holds the provider: the end's abort ends the read, and the provider goes
// only after the read let it go, yet before the end returns. Meanwhile other threads let go of their
// loans, which the end waits for as well. Many rounds, so that the end meets them at every point.
TEST(LentProviders, EndWaitsForCallsAndHoldersThatLetGoMeanwhile) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WatchedSelection reading, dropped(200us);
    LentProviders loans;
    auto read_loan = loans.lend(std::move(reading.provider));
    auto dropped_loan = loans.lend(std::move(dropped.provider));
    std::promise<void> started;
    std::thread reader([&, loan = read_loan] {
      auto provider = loan->borrow();
      started.set_value();
      std::byte byte;
      EXPECT_EQ(provider->read_at(0, 0, &byte, 1), (std::variant<std::size_t, HResult>(kErrorCancelled)));
    });
    std::thread dropper([loan = std::move(dropped_loan)]() mutable { loan.reset(); });
    started.get_future().wait();
    if (round % 2) std::this_thread::sleep_for(100us);
    loans.take_back_all(far_bound());
    EXPECT_TRUE(reading.gone);
    EXPECT_TRUE(reading.aborted_when_gone);
    EXPECT_TRUE(dropped.gone);
    reader.join();
    dropper.join();
  }
}

// A call that does not return within the end's bound keeps its provider: nothing lets it go later, on a
// thread that may outlive what the provider returns to.
TEST(LentProviders, CallPastTheBoundKeepsItsProviderForGood) {
  WatchedSelection selection;
  LentProviders loans;
  auto lent = loans.lend(std::move(selection.provider));
  {
    auto held = lent->borrow();
    ASSERT_TRUE(held);
    const auto began = std::chrono::steady_clock::now();
    loans.take_back_all(began + 50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);
    EXPECT_TRUE(selection.watched.lock()->aborted());
  }
  lent.reset();
  EXPECT_FALSE(selection.gone);
}

}  // namespace
}  // namespace brm::clipboard
