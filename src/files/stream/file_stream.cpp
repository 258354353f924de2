#include "files/stream/file_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/blocking.h"
#include "base/cancellation_as_error.h"
#include "base/freed_memory.h"
#include "base/race.h"
#include "files/progressive/progressive_files.h"
#include "files/stream/ordered_hash.h"
#include "files/stream/ordered_work.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_rules.h"
#include "network/secure/crypto.h"
#include "network/secure/hex.h"

namespace brm::files {
namespace {

namespace asio = boost::asio;
using secure::Bytes;
using secure::ByteView;
using SharedFile = std::shared_ptr<OpenFile>;

// Files are read and written this many pieces at a time, so the pool is visited once per batch, not per piece.
constexpr std::size_t kPiecesPerBatch = 16;

ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

asio::any_io_executor ordered_pool(const StreamEnvironment& env) { return env.ordered ? env.ordered : env.blocking; }

// A buffer of pieces and how much of it is filled. Only the stream's own task changes `filled`; a job on
// the pool is handed the bytes it works on when it is queued, and the buffer is filled again only once
// every job queued on it is done.
struct Batch {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kStreamPiece * kPiecesPerBatch);
  std::size_t filled = 0;

  ByteView view() const { return {bytes.data(), filled}; }
};
using SharedBatch = std::shared_ptr<Batch>;

// A batch's pieces, sealed on the pool while the session writes the ones before them.
asio::awaitable<bool> send_batch(secure::SecureSession& session, asio::any_io_executor pool, SharedBatch batch) {
  const ByteView bytes = batch->view();
  std::shared_ptr<const void> owner = batch;
  auto sent = co_await session.send_pieces(bytes, kStreamPiece, pool, owner);
  co_return sent.has_value();
}

// Three batch buffers serve every file of a stream: while the session seals or opens one, the disk and the
// hash work on the others.
constexpr std::size_t kBatches = 3;
using Batches = std::array<SharedBatch, kBatches>;

Batches make_batches() { return {std::make_shared<Batch>(), std::make_shared<Batch>(), std::make_shared<Batch>()}; }

// Reads exactly `count` bytes into the batch, on the pool; false on an error or an early end.
asio::awaitable<bool> read_batch(asio::any_io_executor pool, SharedFile file, std::shared_ptr<Batch> batch,
                                 std::size_t count) {
  // Lambdas go to the pool as named objects: GCC 12 mishandles lambda temporaries inside co_await.
  auto work = [file, batch, count] {
    std::span<std::uint8_t> out(batch->bytes.data(), count);
    std::size_t got = 0;
    while (got < count) {
      auto n = file->read(out.subspan(got));
      if (!n || *n == 0) return false;
      got += *n;
    }
    return true;
  };
  auto done = co_await base::run_blocking(pool, std::move(work));
  if (!done || !*done) co_return false;
  batch->filled = count;
  co_return true;
}

// A buffer is filled again only once the hash has taken what it last held.
asio::awaitable<bool> read_after_hash(const OrderedHash& hash, std::uint64_t hashed, asio::any_io_executor pool,
                                      SharedFile file, SharedBatch batch, std::size_t count) {
  co_await hash.hashed(hashed);
  co_return co_await read_batch(pool, std::move(file), std::move(batch), count);
}

asio::awaitable<TransferResult> send_file(secure::SecureSession& session, const Entry& entry, const std::string& source,
                                          const StreamEnvironment& env, const Batches& batches) {
  auto open = [fs = env.file_system, source, size = entry.size]() -> std::expected<SharedFile, TransferResult> {
    auto file = fs->open_no_reparse(source);
    if (!file) return std::unexpected(kTransferDisk);
    auto info = (*file)->info();
    if (!info || info->directory || info->size != size) return std::unexpected(kTransferDisk);
    return SharedFile(std::move(*file));
  };
  auto opened = co_await base::run_blocking(env.blocking, std::move(open));
  if (!opened) co_return kTransferCancelled;
  if (!*opened) co_return opened->error();
  SharedFile file = std::move(**opened);
  OrderedHash hash(ordered_pool(env));
  std::array<std::uint64_t, kBatches> hashed_at{};  // per buffer: the hash's count that covers its bytes

  // Each batch is sent while the next one is read; the hash follows behind, never more than the buffers allow.
  const std::size_t batch_bytes = kStreamPiece * kPiecesPerBatch;
  std::uint64_t remaining = entry.size;
  std::size_t current = 0;
  if (remaining > 0) {
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, batch_bytes));
    if (!co_await read_batch(env.blocking, file, batches[0], first)) co_return kTransferDisk;
    remaining -= first;
  }
  using namespace asio::experimental::awaitable_operators;
  for (std::uint64_t sent = 0; sent < entry.size;) {
    const SharedBatch& ready = batches[current];
    const std::size_t following = (current + 1) % kBatches;
    bool sent_ok = false, read_ok = true;
    if (remaining > 0) {
      const auto next = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, batch_bytes));
      // The batch goes to the sealing first, which is what the loop waits for; its hash and the next read
      // queue behind.
      auto hash_and_read = [&]() -> asio::awaitable<bool> {
        hashed_at[current] = hash.add(ready->view(), ready);
        co_return co_await read_after_hash(hash, hashed_at[following], env.blocking, file, batches[following], next);
      };
      std::tie(sent_ok, read_ok) = co_await (send_batch(session, env.blocking, ready) && hash_and_read());
      remaining -= next;
    } else {
      hashed_at[current] = hash.add(ready->view(), ready);
      sent_ok = co_await send_batch(session, env.blocking, ready);
    }
    if (!sent_ok) co_return kTransferNetwork;
    if (!read_ok) co_return kTransferDisk;
    sent += ready->filled;
    current = following;
  }
  const secure::crypto::Hash digest = co_await hash.finish();
  if (!co_await session.send(digest)) co_return kTransferNetwork;
  co_return kTransferOk;
}

asio::awaitable<TransferResult> send_all(secure::SecureSession& session, SharedSelection selection,
                                         StreamEnvironment env) {
  // Writing 100,000 entries takes a while: the pool does it, not the thread that serves the connections.
  auto write = [selection] { return manifest_to_json(selection->manifest); };
  auto written = co_await base::run_blocking(env.blocking, std::move(write));
  if (!written) co_return kTransferInvalid;
  auto& text = *written;
  if (!text || text->empty() || text->size() > kMaxManifestBytes) co_return kTransferInvalid;
  const auto length = static_cast<std::uint32_t>(text->size());
  const std::array<std::uint8_t, 4> header = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                              static_cast<std::uint8_t>(length >> 16),
                                              static_cast<std::uint8_t>(length >> 24)};
  if (!co_await session.send(header)) co_return kTransferNetwork;
  {
    auto owned = std::make_shared<const std::string>(std::move(*text));
    const ByteView bytes = bytes_of(*owned);
    std::shared_ptr<const void> owner = owned;
    auto sent = co_await session.send_pieces(bytes, kStreamPiece, env.blocking, owner);
    if (!sent) co_return kTransferNetwork;
  }

  const Batches batches = make_batches();
  for (const Entry& entry : selection->manifest.entries) {
    if (entry.kind != EntryKind::file) continue;
    auto source = selection->source_paths.find(entry.relative_path);
    if (source == selection->source_paths.end()) co_return kTransferCancelled;
    if (auto code = co_await send_file(session, entry, source->second, env, batches); code != kTransferOk) co_return code;
  }
  if (!co_await session.send(bytes_of(kSelectionComplete))) co_return kTransferNetwork;
  // A batched send reports success with its last group still unwritten; the selection is sent only once
  // every frame is on the wire, whatever the last send above was.
  if (!co_await session.flush()) co_return kTransferNetwork;
  co_return kTransferOk;
}

// ---- Receiver ----

asio::awaitable<std::expected<std::string, TransferResult>> receive_manifest_text(secure::SecureSession& session,
                                                                                  const base::Clock& clock) {
  auto length = co_await receive_with_timeout(session, clock);
  if (!length) co_return std::unexpected(length.error());
  if (length->size() != 4) co_return std::unexpected(kTransferInvalid);
  const std::uint32_t size = std::uint32_t{(*length)[0]} | std::uint32_t{(*length)[1]} << 8 |
                             std::uint32_t{(*length)[2]} << 16 | std::uint32_t{(*length)[3]} << 24;
  if (size == 0 || size > kMaxManifestBytes) co_return std::unexpected(kTransferInvalid);
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    auto piece = co_await receive_with_timeout(session, clock);
    if (!piece) co_return std::unexpected(piece.error());
    if (piece->empty() || piece->size() > kStreamPiece || piece->size() > size - text.size())
      co_return std::unexpected(kTransferInvalid);
    text.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
  co_return text;
}

// Fills `batch` with the pieces of the current file that have arrived, up to a batch, taking them off
// `remaining`. Only the first piece is waited for: one that has not arrived yet goes into a later batch, so
// what did arrive is written, and readable, at once. Pieces are opened on the pool straight into the batch;
// one that the session leaves (it breaks the stream's rules, or the session cannot take it that way) is
// taken on its own and checked here.
asio::awaitable<TransferResult> receive_batch(secure::SecureSession& session, const StreamEnvironment& env,
                                              std::uint64_t& remaining, SharedBatch batch) {
  Batch& b = *batch;
  b.filled = 0;
  while (remaining > 0 && b.filled + kStreamPiece <= b.bytes.size()) {
    const bool first = b.filled == 0;
    const std::span<std::uint8_t> room(b.bytes.data() + b.filled,
                                       static_cast<std::size_t>(std::min<std::uint64_t>(remaining, b.bytes.size() - b.filled)));
    std::shared_ptr<const void> owner = batch;
    std::size_t size = 0;
    if (first) {
      auto receiving = session.recv_into(room, kStreamPiece, env.blocking, owner);
      auto received = co_await base::with_timeout(*env.clock, kStreamReceiveLimit, std::move(receiving));
      if (!received || !*received) co_return kTransferNetwork;
      size = **received;
    } else {
      auto received = co_await session.recv_into(room, kStreamPiece, env.blocking, owner, false);
      if (!received) co_return kTransferNetwork;
      size = *received;
    }
    if (size == 0) {
      std::expected<Bytes, TransferResult> message;
      if (first) {
        message = co_await receive_with_timeout(session, *env.clock);
      } else if (auto ready = session.try_recv()) {
        if (*ready) message = std::move(**ready);
        else message = std::unexpected(kTransferNetwork);
      } else {
        break;
      }
      if (!message) co_return message.error();
      if (message->empty() || message->size() > kStreamPiece || message->size() > remaining) co_return kTransferInvalid;
      size = message->size();
      std::memcpy(room.data(), message->data(), size);
    }
    remaining -= size;
    b.filled += size;
  }
  co_return kTransferOk;
}

// The staging file's writes, in order on the selection's write strand, each batch made readable as soon as
// it is written while the stream goes on receiving the ones after it. The first failure skips the writes
// after it.
class OrderedWrites {
 public:
  OrderedWrites(asio::any_io_executor strand, SharedFile file, SharedProgressiveFiles files, std::size_t index)
      : strand_(strand), work_(std::move(strand)), file_(std::move(file)), files_(std::move(files)), index_(index) {}

  // Queues `bytes`, which `owner` keeps until they are written; the result counts the batches queued so
  // far, for `written`.
  std::uint64_t add(ByteView bytes, std::shared_ptr<const void> owner) {
    total_ += bytes.size();
    return work_.add([file = file_, files = files_, index = index_, failure = failure_, bytes,
                      owner = std::move(owner), total = total_] {
      if (failure->load() != kTransferOk) return;
      const TransferResult code = file->write_all(bytes) ? files->record_progress(index, total) : kTransferDisk;
      if (code != kTransferOk) failure->store(code);
    });
  }

  // Once the first `count` batches are written: whether every write so far succeeded.
  asio::awaitable<TransferResult> written(std::uint64_t count) const {
    co_await work_.done(count);
    co_return failure_->load();
  }

  // Once every batch is written: flushes the file to the disk and closes it. Whether all of it succeeded.
  asio::awaitable<TransferResult> finish() {
    auto flush = [file = std::move(file_), failure = failure_]() mutable {
      TransferResult code = failure->load();
      if (code == kTransferOk && !file->flush()) code = kTransferDisk;
      file.reset();
      return code;
    };
    auto flushed = co_await base::run_blocking(strand_, std::move(flush));
    co_return flushed ? *flushed : kTransferDisk;
  }

 private:
  asio::any_io_executor strand_;
  OrderedWork work_;
  SharedFile file_;
  SharedProgressiveFiles files_;
  std::size_t index_;
  std::shared_ptr<std::atomic<TransferResult>> failure_ = std::make_shared<std::atomic<TransferResult>>(kTransferOk);
  std::uint64_t total_ = 0;
};

// `writes_strand` is the selection's: every staging write runs there in order, and whatever deletes the
// staging folder goes there after them.
asio::awaitable<TransferResult> receive_file(secure::SecureSession& session, const SharedProgressiveFiles& files,
                                             std::size_t index, const StreamEnvironment& env,
                                             asio::any_io_executor writes_strand, const Batches& batches) {
  const Entry& entry = files->manifest().entries[index];
  const std::string path = join_path(files->staging_path(), entry.relative_path);
  auto create = [fs = env.file_system, path]() -> std::optional<SharedFile> {
    auto file = fs->create_new_file(path);
    if (!file) return std::nullopt;
    return SharedFile(std::move(*file));
  };
  auto created = co_await base::run_blocking(env.blocking, std::move(create));
  if (!created || !*created) co_return kTransferDisk;
  OrderedHash hash(ordered_pool(env));
  OrderedWrites writes(std::move(writes_strand), std::move(**created), files, index);
  std::array<std::uint64_t, kBatches> hashed_at{}, written_at{};  // per buffer: the counts that cover its bytes

  // Pieces are received into one buffer while the hash and the disk work behind on the ones before; a buffer
  // is filled again only once both are done with it. Progress counts only written bytes.
  std::uint64_t remaining = entry.size;
  auto receive_into = [&](std::size_t buffer) -> asio::awaitable<TransferResult> {
    co_await hash.hashed(hashed_at[buffer]);
    if (auto stored = co_await writes.written(written_at[buffer]); stored != kTransferOk) co_return stored;
    co_return co_await receive_batch(session, env, remaining, batches[buffer]);
  };
  using namespace asio::experimental::awaitable_operators;
  std::size_t current = 0;
  TransferResult received = co_await receive_into(current);
  while (received == kTransferOk && batches[current]->filled > 0) {
    const SharedBatch& ready = batches[current];
    const std::size_t following = (current + 1) % kBatches;
    auto queue = [&]() -> asio::awaitable<void> {
      hashed_at[current] = hash.add(ready->view(), ready);
      written_at[current] = writes.add(ready->view(), ready);
      co_return;
    };
    if (remaining == 0) {
      // The file's last batch. The other buffers may still be read by the jobs queued on them: they are
      // left as they are.
      co_await queue();
      break;
    }
    // The next batch is opened first, as the stream waits only for that; this one's hash and write queue
    // behind it.
    received = co_await (receive_into(following) && queue());
    current = following;
  }
  if (received != kTransferOk) co_return received;
  auto message = co_await receive_with_timeout(session, *env.clock);
  if (!message) co_return message.error();
  // Closed before anything may delete the staging folder.
  if (auto stored = co_await writes.finish(); stored != kTransferOk) co_return stored;

  // `message` is now the digest.
  const secure::crypto::Hash digest = co_await hash.finish();
  if (message->size() != digest.size() || !std::equal(digest.begin(), digest.end(), message->begin()))
    co_return kTransferDigest;
  if (entry.sha256 && secure::to_hex(digest) != *entry.sha256) co_return kTransferDigest;
  co_return files->complete_file(index);
}

// Lets go of one holder of the selection. The last one deletes the staging folder, up to 100,000 files,
// and what the selection took then goes back to the system.
void let_go(SharedProgressiveFiles& files) {
  const bool last = files.use_count() == 1;
  files.reset();
  if (last) base::return_freed_memory();
}

// The selection as the virtual clipboard holds it. The clipboard lets go wherever that happens (the
// file-clipboard thread, the thread that takes our files off the clipboard, or the one that turns
// sharing off and joins the file-clipboard thread): its last copy hands the selection to `strand`, so
// a folder it deletes is deleted there, after every write queued before.
std::shared_ptr<clipboard::FileContentsProvider> for_the_clipboard(SharedProgressiveFiles files,
                                                                   asio::any_io_executor strand) {
  ProgressiveFiles* const provider = files.get();
  auto hand_over = [held = std::move(files), strand](clipboard::FileContentsProvider*) mutable {
    asio::post(strand, [last = std::move(held)]() mutable { let_go(last); });
  };
  return {provider, std::move(hand_over)};
}

// `held` keeps the prepared selection past this task's frame, so that the caller can let it go on the pool.
asio::awaitable<TransferResult> receive_all(secure::SecureSession& session, ReceiveRequest request,
                                            base::CancellationToken provider_token, StreamEnvironment env,
                                            asio::any_io_executor writes_strand,
                                            std::shared_ptr<SharedProgressiveFiles> held) {
  auto text = co_await receive_manifest_text(session, *env.clock);
  if (!text) co_return text.error();
  // A manifest of 100,000 entries takes a good part of a second to read and check: that runs on the pool,
  // so the connection, the page and the input path that share this thread keep their pace.
  auto read = [text = std::make_shared<std::string>(std::move(*text)), peer = request.peer_id,
               transfer = request.transfer_id, event = request.event_id]() -> std::expected<Manifest, TransferResult> {
    auto parsed = manifest_from_json(*text);
    // The text may be 32 MiB: it goes as soon as the manifest is read.
    std::string().swap(*text);
    // What the reader built and dropped on the way, and the text, would otherwise stay with this thread.
    base::return_freed_memory();
    if (!parsed) return std::unexpected(kTransferInvalid);
    if (auto code = validate_manifest(*parsed, peer); code != kTransferOk) return std::unexpected(code);
    if (parsed->transfer_id != transfer || parsed->event_id != event)
      return std::unexpected(kTransferInvalid);
    return std::move(*parsed);
  };
  auto parsed = co_await base::run_blocking(env.blocking, std::move(read));
  if (!parsed) co_return kTransferInvalid;
  if (!*parsed) co_return parsed->error();

  auto prepare = [fs = env.file_system, cache = request.cache_folder, manifest = std::move(**parsed), provider_token]() mutable {
    return prepare_progressive_files(fs, cache, std::move(manifest), provider_token);
  };
  auto prepared = co_await base::run_blocking(env.blocking, std::move(prepare));
  if (!prepared) co_return kTransferCancelled;
  if (!*prepared) co_return prepared->error();
  ProgressiveFilesGuard files(std::move(**prepared));
  *held = files.shared();

  auto placed =
      co_await request.clipboard->set_files(request.clipboard_sequence, for_the_clipboard(files.shared(), writes_strand));
  if (!placed) co_return kTransferClipboard;
  // Placing checked every name against the others, which took about as much memory as the manifest.
  auto trim = [] { base::return_freed_memory(); };
  co_await base::run_blocking(env.blocking, std::move(trim));

  const auto& entries = files->manifest().entries;
  const Batches batches = make_batches();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].kind != EntryKind::file) continue;
    auto code = co_await receive_file(session, files.shared(), index, env, writes_strand, batches);
    if (code != kTransferOk) co_return code;
  }
  auto end = co_await receive_with_timeout(session, *env.clock);
  if (!end) co_return end.error();
  if (!std::equal(end->begin(), end->end(), bytes_of(kSelectionComplete).begin(), bytes_of(kSelectionComplete).end()))
    co_return kTransferInvalid;
  co_return files->finish();
}

}  // namespace

asio::awaitable<std::expected<Bytes, TransferResult>> receive_with_timeout(secure::SecureSession& session,
                                                                          const base::Clock& clock) {
  // A message that is already here needs no deadline: the timer and the race are only for waiting.
  if (auto ready = session.try_recv()) {
    if (!*ready) co_return std::unexpected(kTransferNetwork);
    co_return std::move(**ready);
  }
  auto received = co_await base::with_timeout(clock, kStreamReceiveLimit, session.recv());
  if (!received || !*received) co_return std::unexpected(kTransferNetwork);
  co_return std::move(**received);
}

namespace {

// `stream`'s result, or 5 when `token` is cancelled first or the task is stopped: a stop aborts whatever
// the stream awaits, and it unwinds.
asio::awaitable<TransferResult> until_cancelled(base::CancellationToken token, asio::awaitable<TransferResult> stream) {
  try {
    auto result = co_await base::with_cancellation(std::move(token), std::move(stream));
    co_return result ? *result : kTransferCancelled;
  } catch (...) {
  }
  co_return kTransferCancelled;
}

asio::awaitable<TransferResult> receive_then_let_go(secure::SecureSession& session, ReceiveRequest request,
                                                    base::CancellationToken token, StreamEnvironment env) {
  // The provider's own token: cancelled with the task's, or alone when the provider is aborted, which
  // ends this receiver too; the task's token then still tells a failure from a cancellation.
  base::CancellationToken provider_token = token.child();
  auto held = std::make_shared<SharedProgressiveFiles>();
  const asio::any_io_executor writes_strand = asio::make_strand(ordered_pool(env));
  const TransferResult result = co_await until_cancelled(
      provider_token, receive_all(session, std::move(request), provider_token, std::move(env), writes_strand, held));
  // When nothing else holds the selection (it failed before or while it was placed, or the clipboard
  // let it go), dropping it deletes the staging folder, up to 100,000 files: the pool does that, not the
  // thread that serves the connections, and the task ends only once the folder is gone. It comes after
  // every write queued for the staging files, which may still run when the stream failed or was
  // cancelled.
  auto drop = [held = std::move(held)] { let_go(*held); };
  co_await base::run_blocking(writes_strand, std::move(drop));
  // A stop aborts the receive the stream waits on, which then looks like a broken connection: what
  // ends a cancelled stream is the cancellation.
  if (result != kTransferOk && token.is_cancelled()) co_return kTransferCancelled;
  co_return result;
}

}  // namespace

asio::awaitable<TransferResult> send_selection(secure::SecureSession& session, SharedSelection selection,
                                               base::CancellationToken token, StreamEnvironment env) {
  return until_cancelled(std::move(token), send_all(session, std::move(selection), std::move(env)));
}

asio::awaitable<TransferResult> receive_selection(secure::SecureSession& session, ReceiveRequest request,
                                                  base::CancellationToken token, StreamEnvironment env) {
  // A stop must not throw at the clean-up's own wait.
  return base::cancellation_as_error(receive_then_let_go(session, std::move(request), std::move(token), std::move(env)));
}

}  // namespace brm::files
