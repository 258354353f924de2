/*
 * Tests the platform-neutral parts behind the virtual-file COM objects, each fed by a
 * FakeProvider. VirtualFileData answers format queries and GetData requests and keeps the state of
 * the async operation. It shares a cancelled flag with the VirtualFileStreamCore objects built for
 * it, so that ending an operation with a failure cancels their reads. FormatEnumCore walks the
 * four offered formats by position. VirtualFileStreamCore reads the provider in fixed units, keeps
 * a position that can be cloned, and copies to a sink.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "clipboard/fake_provider.h"
#include "clipboard/virtual_files/format_enum_core.h"
#include "clipboard/virtual_files/virtual_file_data.h"
#include "clipboard/virtual_files/virtual_file_stream_core.h"

namespace brm::clipboard {
namespace {

using testing::FakeProvider;

// Four distinct format ids; the tests only compare against them.
constexpr VirtualFileFormats kIds{0xC001, 0xC002, 0xC003, 0xC004};

struct Selection {
  // Photos (folder), Photos/a.jpg (3 bytes), Photos/big.bin (70,000 bytes)
  Selection() {
    provider = std::make_shared<FakeProvider>(
        testing::make_manifest({{"Photos", files::EntryKind::directory, 0, {}},
                                {"Photos/a.jpg", files::EntryKind::file, 3, {}},
                                {"Photos/big.bin", files::EntryKind::file, 70'000, {}}}),
        std::vector<std::string>{"", "abc", testing::byte_pattern(70'000)});
    // Entry indices follow the manifest: 0 is the folder, 1 is a.jpg and 2 is big.bin. The origin
    // marker is the two bytes 'e' and 'v'.
    auto created = VirtualFileData::create(descriptor_entries(provider->manifest()), provider,
                                           {std::byte{'e'}, std::byte{'v'}}, kIds);
    data = std::move(created.value());
  }
  std::shared_ptr<FakeProvider> provider;
  std::unique_ptr<VirtualFileData> data;
};

TEST(VirtualFileData, AnswersQueries) {
  Selection s;
  constexpr auto kBoth = kTymedHGlobal | kTymedIStream;
  struct Case {
    const char* what;
    FormatRequest request;
    HResult expected;
  };
  // Each format other than contents answers only in its own medium, with no lindex, the content
  // aspect and no target device. Contents need the stream medium and an lindex that names a file.
  // lindex -1 stands for "any file", so it is accepted when a file exists and a stream is offered.
  const Case cases[] = {
      {"descriptor", {kIds.file_group_descriptor, kAspectContent, -1, kTymedHGlobal, false}, kSOk},
      {"drop effect, any medium including HGLOBAL", {kIds.preferred_drop_effect, kAspectContent, -1, kBoth, false}, kSOk},
      {"origin marker", {kIds.remote_origin, kAspectContent, -1, kTymedHGlobal, false}, kSOk},
      {"descriptor as a stream", {kIds.file_group_descriptor, kAspectContent, -1, kTymedIStream, false}, kDvEFormatEtc},
      {"descriptor with an lindex", {kIds.file_group_descriptor, kAspectContent, 0, kTymedHGlobal, false}, kDvEFormatEtc},
      {"thumbnail aspect", {kIds.file_group_descriptor, 2, -1, kTymedHGlobal, false}, kDvEFormatEtc},
      {"target device", {kIds.file_group_descriptor, kAspectContent, -1, kTymedHGlobal, true}, kDvEFormatEtc},
      {"unknown format", {0xC0FF, kAspectContent, -1, kTymedHGlobal, false}, kDvEFormatEtc},
      {"contents of a file", {kIds.file_contents, kAspectContent, 1, kTymedIStream, false}, kSOk},
      {"contents of a file as HGLOBAL", {kIds.file_contents, kAspectContent, 1, kTymedHGlobal, false}, kDvEFormatEtc},
      {"contents of a folder", {kIds.file_contents, kAspectContent, 0, kTymedIStream, false}, kDvELindex},
      {"contents beyond the list", {kIds.file_contents, kAspectContent, 3, kTymedIStream, false}, kDvELindex},
      {"contents at lindex -2", {kIds.file_contents, kAspectContent, -2, kTymedIStream, false}, kDvELindex},
      {"contents at lindex -1", {kIds.file_contents, kAspectContent, -1, kTymedIStream, false}, kSOk},
      {"contents at lindex -1 without a stream", {kIds.file_contents, kAspectContent, -1, kTymedHGlobal, false}, kDvELindex},
      {"contents with the wrong aspect", {kIds.file_contents, 4, 1, kTymedIStream, false}, kDvEFormatEtc},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.data->query(&c.request), c.expected) << c.what;
  }
  EXPECT_EQ(s.data->query(nullptr), kEPointer);

  // A selection of folders only has no contents at lindex -1.
  auto folders = std::make_shared<FakeProvider>(testing::make_manifest({{"Empty", files::EntryKind::directory, 0, {}}}),
                                                std::vector<std::string>{""});
  // With only a folder, no file can answer for lindex -1.
  auto only_folders = VirtualFileData::create(descriptor_entries(folders->manifest()), folders, {}, kIds).value();
  FormatRequest any_contents{kIds.file_contents, kAspectContent, -1, kTymedIStream, false};
  EXPECT_EQ(only_folders->query(&any_contents), kDvELindex);
}

TEST(VirtualFileData, GetsBytesAndStreams) {
  Selection s;
  auto bytes_of = [&](std::uint16_t format) {
    FormatRequest request{format, kAspectContent, -1, kTymedHGlobal, false};
    DataAnswer answer = s.data->get(&request);
    EXPECT_EQ(answer.result, kSOk);
    EXPECT_FALSE(answer.stream.has_value());
    // An HGLOBAL answer carries bytes and no stream.
    return std::vector<std::byte>(answer.bytes.begin(), answer.bytes.end());
  };
  EXPECT_EQ(bytes_of(kIds.preferred_drop_effect), (std::vector<std::byte>{std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}}));
  EXPECT_EQ(bytes_of(kIds.remote_origin), (std::vector<std::byte>{std::byte{'e'}, std::byte{'v'}}));
  EXPECT_EQ(bytes_of(kIds.file_group_descriptor).size(), 4u + 3 * 592);

  FormatRequest contents{kIds.file_contents, kAspectContent, 2, kTymedIStream, false};
  DataAnswer stream = s.data->get(&contents);
  ASSERT_EQ(stream.result, kSOk);
  ASSERT_TRUE(stream.stream.has_value());
  // The stream answer carries the file's index and its size from the manifest, not the bytes
  // themselves.
  EXPECT_EQ(stream.stream->index, 2u);
  EXPECT_EQ(stream.stream->size, 70'000u);

  // Accepted by QueryGetData, refused by GetData: no single stream stands for lindex -1.
  contents.lindex = -1;
  EXPECT_EQ(s.data->get(&contents).result, kDvELindex);
  EXPECT_EQ(s.data->get(nullptr).result, kEPointer);

  // When the provider's readiness check fails, get returns that failure instead of a stream.
  s.provider->set_ready_result(kErrorCancelled);
  contents.lindex = 1;
  EXPECT_EQ(s.data->get(&contents).result, kErrorCancelled);
}

TEST(VirtualFileData, AsyncOperation) {
  Selection s;
  // Async mode starts switched on, and the caller may turn it off.
  EXPECT_TRUE(s.data->async_mode());
  s.data->set_async_mode(false);
  EXPECT_FALSE(s.data->async_mode());

  EXPECT_EQ(s.data->start_operation(), kSOk);
  EXPECT_EQ(s.data->start_operation(), kEUnexpected);
  EXPECT_TRUE(s.data->in_operation());
  EXPECT_EQ(s.data->end_operation(kSOk), kSOk);
  EXPECT_FALSE(s.data->in_operation());
  EXPECT_FALSE(s.provider->aborted());

  // Explorer failed the paste: the transfer is aborted and every later read is cancelled, even of
  // bytes that already arrived.
  s.provider->release_all();
  // The stream shares the data's cancelled flag, which is how an operation ending in failure
  // reaches streams already handed out.
  VirtualFileStreamCore stream(s.provider, s.data->cancelled(), 1, 3);
  EXPECT_EQ(s.data->start_operation(), kSOk);
  EXPECT_EQ(s.data->end_operation(kEAbort), kSOk);
  EXPECT_FALSE(s.data->in_operation());
  EXPECT_TRUE(s.provider->aborted());
  EXPECT_EQ(s.data->start_operation(), kErrorCancelled);
  std::byte buffer[3];
  std::uint32_t read = 99;
  // All three bytes are released, yet the read is cancelled and its count reset to 0.
  EXPECT_EQ(stream.read(buffer, 3, &read), kErrorCancelled);
  EXPECT_EQ(read, 0u);
}

TEST(HResult, FailedCallIsNeverSuccess) {
  // A code of 0 would produce a success value, so it becomes out of memory instead.
  EXPECT_EQ(hresult_from_win32_failure(0), kEOutOfMemory);  // a failure that left no error code
  // Other codes take the 0x8007 form, so 8 becomes 0x80070008, and 1223 gives kErrorCancelled.
  EXPECT_EQ(hresult_from_win32_failure(8), static_cast<HResult>(0x80070008u));
  EXPECT_EQ(hresult_from_win32_failure(1223), kErrorCancelled);
}

TEST(FormatEnum, NextSkipResetClone) {
  FormatEnumCore e(kIds);
  // The two flags tell whether the caller passed a buffer and a count pointer. Asking for 5 yields
  // the 4 formats from position 0, with S_FALSE.
  auto step = e.next(5, true, true);
  EXPECT_EQ(step.result, kSFalse);
  EXPECT_EQ(step.first, 0u);
  EXPECT_EQ(step.count, 4u);
  EXPECT_EQ(e.formats()[1].format, kIds.file_contents);
  EXPECT_EQ(e.formats()[1].tymed, kTymedIStream);
  EXPECT_EQ(e.formats()[3].format, kIds.remote_origin);

  e.reset();
  EXPECT_EQ(e.next(1, true, false).result, kSOk);  // one format needs no count pointer
  // Without a count pointer only one format may be asked for, and without a buffer nothing may be;
  // either refusal leaves the position unchanged.
  EXPECT_EQ(e.next(2, true, false).result, kEPointer);
  EXPECT_EQ(e.next(1, false, true).result, kEPointer);
  EXPECT_EQ(e.position(), 1u);  // refused calls do not move

  // The copy starts where the original is, at position 1, and moves independently of it.
  FormatEnumCore copy(e.ids(), e.position());
  EXPECT_EQ(e.skip(10), kSOk);
  step = e.next(1, true, true);
  EXPECT_EQ(step.result, kSFalse);
  EXPECT_EQ(step.count, 0u);
  // From position 1, three formats remain, and all three are returned with S_OK.
  step = copy.next(3, true, true);
  EXPECT_EQ(step.result, kSOk);
  EXPECT_EQ(step.first, 1u);
}

struct VirtualFileStream : ::testing::Test {
  VirtualFileStream() { provider->release_all(); }
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>(
      testing::make_manifest({{"big.bin", files::EntryKind::file, 70'000, {}}}), std::vector<std::string>{testing::byte_pattern(70'000)});
  CancelledFlag cancelled = std::make_shared<std::atomic<bool>>(false);
  VirtualFileStreamCore stream{provider, cancelled, 0, 70'000};
};

TEST_F(VirtualFileStream, ReadsInUnitsToTheEnd) {
  std::uint32_t read = 99;
  // A zero-length read needs no buffer, but a read of one byte or more does.
  EXPECT_EQ(stream.read(nullptr, 0, &read), kSOk);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream.read(nullptr, 1, &read), kEPointer);

  std::vector<std::byte> buffer(100'000);
  // The file is read in units of 61,440 bytes: 70,000 bytes come as 61,440 plus 8,560. Fewer bytes
  // than the 100,000 asked for gives S_FALSE.
  EXPECT_EQ(stream.read(buffer.data(), 100'000, &read), kSFalse);
  EXPECT_EQ(read, 70'000u);
  EXPECT_EQ(provider->read_lengths(), (std::vector<std::size_t>{61'440, 8'560}));
  EXPECT_EQ(std::memcmp(buffer.data(), testing::byte_pattern(70'000).data(), 70'000), 0);

  EXPECT_EQ(stream.read(buffer.data(), 10, &read), kSFalse);  // at the end
  EXPECT_EQ(read, 0u);
  std::uint64_t at = 0;
  // Seeking 5 bytes past the end is allowed, and a read from there returns 0 bytes with S_FALSE.
  EXPECT_EQ(stream.seek(5, kSeekEnd, &at), kSOk);  // past the end is allowed
  EXPECT_EQ(at, 70'005u);
  EXPECT_EQ(stream.read(buffer.data(), 10, &read), kSFalse);
  EXPECT_EQ(read, 0u);
}

TEST_F(VirtualFileStream, ProviderFailuresKeepWhatWasDelivered) {
  struct Failing : FakeProvider {
    using FakeProvider::FakeProvider;
    // The first unit, at offset 0, reads normally; every read from 61,440 on returns result_after.
    std::variant<std::size_t, HResult> read_at(std::size_t i, std::uint64_t offset, std::byte* b, std::size_t n) override {
      if (offset >= 61'440) return result_after;
      return FakeProvider::read_at(i, offset, b, n);
    }
    std::variant<std::size_t, HResult> result_after = kEFail;
  };
  // A cancellation is passed on as it is. Zero bytes, or more bytes than the 8,560 asked for,
  // count as a failure and give E_FAIL. In every case the bytes already delivered stay counted and
  // the position stays after them.
  for (auto after : {std::variant<std::size_t, HResult>(kErrorCancelled), std::variant<std::size_t, HResult>(std::size_t{0}),
                     std::variant<std::size_t, HResult>(std::size_t{70'000})}) {
    auto failing = std::make_shared<Failing>(provider->manifest(), std::vector<std::string>{testing::byte_pattern(70'000)});
    failing->release_all();
    failing->result_after = after;
    VirtualFileStreamCore s(failing, cancelled, 0, 70'000);
    std::vector<std::byte> buffer(70'000);
    std::uint32_t read = 0;
    HResult result = s.read(buffer.data(), 70'000, &read);
    EXPECT_EQ(result, std::holds_alternative<HResult>(after) ? std::get<HResult>(after) : kEFail);
    EXPECT_EQ(read, 61'440u);
    EXPECT_EQ(s.position(), 61'440u);
  }
}

TEST_F(VirtualFileStream, SeeksInRangeOnly) {
  std::uint64_t at = 0;
  ASSERT_EQ(stream.seek(100, kSeekSet, &at), kSOk);
  struct Case {
    std::int64_t move;
    std::uint32_t origin;
    HResult expected;
    std::uint64_t position;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // From 100: moving back 101 is refused, while moving back 100 reaches 0. Origin 3 is unknown.
  // The int64 minimum added to the end underflows. The int64 maximum from the current position
  // 2^63 − 1 reaches 2^64 − 2, the next +1 reaches the uint64 maximum, and a further +1 would
  // overflow. Every refused seek leaves the position where it was.
  const Case cases[] = {
      {-101, kSeekCur, kEInvalidArg, 100},
      {-100, kSeekCur, kSOk, 0},
      {10, 3, kEInvalidArg, 0},
      {std::numeric_limits<std::int64_t>::min(), kSeekEnd, kEInvalidArg, 0},
      {-70'000, kSeekEnd, kSOk, 0},
      {std::numeric_limits<std::int64_t>::max(), kSeekSet, kSOk, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
      {std::numeric_limits<std::int64_t>::max(), kSeekCur, kSOk, kMax - 1},
      {1, kSeekCur, kSOk, kMax},
      {1, kSeekCur, kEInvalidArg, kMax},
  };
  for (const auto& c : cases) {
    at = 12345;
    EXPECT_EQ(stream.seek(c.move, c.origin, &at), c.expected) << c.move << " from " << c.origin;
    EXPECT_EQ(stream.position(), c.position);
    // `at` is checked only on success, since a refused seek need not write it.
    if (c.expected == kSOk) {
      EXPECT_EQ(at, c.position);
    }
  }
  // The new-position pointer may be null.
  EXPECT_EQ(stream.seek(0, kSeekSet, nullptr), kSOk);
}

TEST_F(VirtualFileStream, CloneStartsAtThePositionAndMovesAlone) {
  std::byte buffer[10];
  std::uint32_t read = 0;
  ASSERT_EQ(stream.read(buffer, 10, &read), kSOk);
  // The clone starts at the original's position, 10, and reads from there without moving the
  // original.
  auto clone = stream.clone();
  EXPECT_EQ(clone->position(), 10u);
  EXPECT_EQ(clone->size(), 70'000u);
  ASSERT_EQ(clone->read(buffer, 10, &read), kSOk);
  EXPECT_EQ(clone->position(), 20u);
  EXPECT_EQ(stream.position(), 10u);
  EXPECT_EQ(std::to_integer<char>(buffer[0]), testing::byte_pattern(20)[10]);
}

TEST_F(VirtualFileStream, CopyToCountsAndShortSinks) {
  std::string sunk;
  std::uint32_t limit = std::numeric_limits<std::uint32_t>::max();
  VirtualFileStreamCore::Sink sink = [&](const std::byte* data, std::uint32_t length, std::uint32_t* written) {
    std::uint32_t n = std::min(length, limit);
    sunk.append(reinterpret_cast<const char*>(data), n);
    *written = n;
    return kSOk;
  };
  std::uint64_t read = 1, written = 1;
  // Without a sink nothing is copied, and the read count is still set to 0.
  EXPECT_EQ(stream.copy_to(nullptr, 10, &read, &written), kEPointer);
  EXPECT_EQ(read, 0u);

  // A limit far above the file size copies the whole file, unit by unit.
  EXPECT_EQ(stream.copy_to(&sink, 1'000'000, &read, &written), kSOk);
  EXPECT_EQ(read, 70'000u);
  EXPECT_EQ(written, 70'000u);
  EXPECT_EQ(sunk, testing::byte_pattern(70'000));

  // A target that takes fewer bytes than given: E_FAIL, counts of what was copied before.
  stream.seek(0, kSeekSet, nullptr);
  sunk.clear();
  int calls = 0;
  VirtualFileStreamCore::Sink short_sink = [&](const std::byte* data, std::uint32_t length, std::uint32_t* written) {
    // The second call, which carries the second unit, takes one byte fewer than it was given. That
    // fails the copy, and only the first unit's 61,440 bytes are counted as read and written.
    return sink(data, ++calls == 2 ? length - 1 : length, written);
  };
  EXPECT_EQ(stream.copy_to(&short_sink, 70'000, &read, &written), kEFail);
  EXPECT_EQ(read, 61'440u);
  EXPECT_EQ(written, 61'440u);

  VirtualFileStreamCore::Sink refusing = [](const std::byte*, std::uint32_t, std::uint32_t* written) {
    *written = 0;
    return kStgEAccessDenied;
  };
  stream.seek(0, kSeekSet, nullptr);
  // The sink's own error is returned, and nothing counts as read.
  EXPECT_EQ(stream.copy_to(&refusing, 10, &read, &written), kStgEAccessDenied);
  EXPECT_EQ(read, 0u);
}

}  // namespace
}  // namespace brm::clipboard
