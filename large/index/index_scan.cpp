#include "large/index/index_scan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "large/remote/remote_agent.h"

namespace large {
namespace {

enum class ScanEnd { Finished, Stopped, Failed };

// Bytes read at a time: few enough to stay in the processor's cache from the read to the
// scan (a read into a 16 MiB buffer runs at half the speed of one into a cached one, and
// the first touch of such a buffer costs tens of milliseconds). The index still takes them
// a scan block at a time. The very first read is smaller, so that the top of the file is
// known at once.
constexpr uint64_t kScanPiece = 256 * 1024;
constexpr uint64_t kFirstScanPiece = 64 * 1024;

// The scan's own copy of the index's running figures, with the checkpoints and long lines
// found since it last handed them over.
LineIndex staging_of(const LineIndex& index) {
  LineIndex s(index.config, index.total);
  s.checkpoints = {index.checkpoints.back()};
  s.lines = index.lines;
  s.scanned = index.scanned;
  s.last_line_start = index.last_line_start;
  s.longest = index.longest;
  return s;
}

IndexPiece take_piece(LineIndex& staging) {
  IndexPiece p;
  p.checkpoints.assign(staging.checkpoints.begin() + 1, staging.checkpoints.end());
  p.long_lines = std::move(staging.long_lines);
  staging.long_lines.clear();
  staging.checkpoints.erase(staging.checkpoints.begin(), staging.checkpoints.end() - 1);
  p.lines = staging.lines;
  p.scanned = staging.scanned;
  p.total = staging.total;
  p.last_line_start = staging.last_line_start;
  p.longest = staging.longest;
  return p;
}

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeBytes>;

// Page-aligned: the copy from the page cache is slower into a buffer that sits at another
// place within its page than the file offset.
Buffer page_aligned(size_t size) {
  return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
}

// Files at least this long are read ahead of the scan by helper threads: on one thread the
// copy out of the page cache, not the count, bounds the scan (a plain read-and-count runs
// at the copy's speed), and copies on several cores run side by side.
constexpr uint64_t kReadAheadFrom = 32 * 1024 * 1024;
// Pieces larger than the scan's own: a hand-over costs a few microseconds. The ring (nine
// pieces) stays inside the shared cache, where the scan finds the bytes a reader copied.
constexpr size_t kSlotsPerReader = 3;
constexpr uint64_t kReadAheadPiece = 2 * 1024 * 1024;

// Pieces [from, to) of a source in order, read by helper threads into a ring of buffers
// that the scan takes one by one, each with its lines found by the reader (PieceLines), so
// that on the scan's own thread a piece costs only the placing of its checkpoints. Readers
// claim the next piece from one counter, and only while its slot is free. The scan never
// waits for them: while the piece it wants is still being read it reads a later free piece
// as a reader would, and a piece that no reader has claimed, or that its reader has not
// finished when there is nothing else to do, the scan reads itself. So readers the system does not
// run (more runnable threads than processors) never hold the scan up, and the scan is never
// slower than reading alone. (Waiting even 0.2 ms for a reader measured slower at load 20-30
// on 16 processors: a thread that sleeps waits milliseconds for a processor again.) A reader
// whose piece was taken over still finishes its read before its slot is reused, and writes
// nothing into a slot that a later piece has claimed. Hand-overs are atomics: a lock per
// piece would make the scan wait for a preempted reader that holds it.
class ReadAhead {
 public:
  ReadAhead(const ByteSource& source, uint64_t from, uint64_t to, size_t piece, const IndexConfig& config,
            const std::atomic<bool>& stop, unsigned readers)
      : source_(source), from_(from), to_(to), piece_(piece), config_(config), stop_(stop),
        slots_(std::max(readers, 1u) * kSlotsPerReader) {
    for (auto& s : slots_) {
      s.buf = page_aligned(piece);
      if (!s.buf) return;  // no readers: the scan reads by itself
    }
    started_ = true;
    for (unsigned r = 0; r < readers; ++r) readers_.emplace_back([this] { read_pieces(); });
  }
  ~ReadAhead() {
    quit_.store(true);
    consumed_.fetch_add(1u << 30);
    consumed_.notify_all();
    for (auto& t : readers_) t.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool started() const { return started_; }

  // The next piece: the bytes a reader read and their lines (valid until the following
  // call; shorter than asked for means the end of what the source has; empty, that the stop
  // flag is set), or, when no reader has it ready, how many bytes from the scan's position it
  // reads itself.
  struct Piece {
    std::span<const uint8_t> bytes;
    const PieceLines* lines = nullptr;
    uint64_t own = 0;
  };
  IoResult<Piece> next() {
    if (taken_ > 0) {
      consumed_.store(taken_, std::memory_order_release);
      consumed_.notify_all();
    }
    const uint32_t k = taken_++;
    const Piece own{{}, nullptr, std::min<uint64_t>(piece_, to_ - (from_ + uint64_t{k} * piece_))};
    // Every piece before k was claimed, so the counter is k or past it.
    if (uint32_t free = k; claimed_.compare_exchange_strong(free, k + 1, std::memory_order_acq_rel)) return own;
    Slot& s = slots_[k % slots_.size()];
    while (s.piece.load(std::memory_order_acquire) != k)
      if (!help(k)) return own;
    if (s.error) return std::unexpected(*s.error);
    return Piece{std::span<const uint8_t>(s.buf.get(), s.size), &s.lines, 0};
  }

 private:
  struct Slot {
    Buffer buf;
    PieceLines lines;
    std::atomic<uint32_t> piece{UINT32_MAX};  // which piece the buffer holds, once read
    std::atomic<uint32_t> writing{0};         // a reader is filling the buffer
    size_t size = 0;
    std::optional<IoError> error;
  };

  // Claims the next piece once its slot is free; false when there is nothing more to read.
  bool claim(uint32_t& k) {
    k = claimed_.load(std::memory_order_acquire);
    for (;;) {
      if (quit_.load() || done_.load(std::memory_order_relaxed)) return false;
      if (from_ + uint64_t{k} * piece_ >= to_) return false;
      const uint32_t c = consumed_.load(std::memory_order_acquire);
      if (k >= c + slots_.size()) {
        consumed_.wait(c, std::memory_order_acquire);
        k = claimed_.load(std::memory_order_acquire);
        continue;
      }
      if (claimed_.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel)) return true;
    }
  }

  // On the scan's thread while piece `wanted` is being read: reads the next piece that no one
  // has claimed, when its slot is free at once. False when there is no such piece.
  bool help(uint32_t wanted) {
    uint32_t k = claimed_.load(std::memory_order_acquire);
    if (quit_.load() || done_.load(std::memory_order_relaxed) || from_ + uint64_t{k} * piece_ >= to_) return false;
    if (k >= wanted + slots_.size()) return false;
    if (!claimed_.compare_exchange_strong(k, k + 1, std::memory_order_acq_rel)) return true;  // look again
    Slot& s = slots_[k % slots_.size()];
    // A reader still copying into the slot: the piece stays claimed and unread, and the scan
    // reads it itself when it gets there.
    if (uint32_t w = 0; !s.writing.compare_exchange_strong(w, 1, std::memory_order_acquire)) return false;
    fill(s, k);
    s.writing.store(0, std::memory_order_release);
    s.writing.notify_all();
    return true;
  }

  void read_pieces() {
    for (uint32_t k; claim(k);) {
      Slot& s = slots_[k % slots_.size()];
      // The reader of this slot's previous piece may still be writing, if the scan took
      // that piece over.
      for (uint32_t w = 0; !s.writing.compare_exchange_weak(w, 1, std::memory_order_acquire); w = 0)
        s.writing.wait(1, std::memory_order_relaxed);
      // Once the scan is past k, it read k itself and a later piece may own the slot.
      if (consumed_.load(std::memory_order_acquire) <= k) fill(s, k);
      s.writing.store(0, std::memory_order_release);
      s.writing.notify_all();
    }
  }

  void fill(Slot& s, uint32_t k) {
    size_t size = 0;
    std::optional<IoError> error;
    const uint64_t at = from_ + uint64_t{k} * piece_;
    s.lines.reset(at);
    // When stopped, an empty piece: the scan that takes it sees the flag.
    if (!stop_.load(std::memory_order_relaxed)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(piece_, to_ - at));
      // Read and looked at in parts that stay in this processor's cache in between.
      while (size < want) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(kScanPiece, want - size));
        auto n = read_full(source_, at + size, std::span(s.buf.get() + size, part));
        if (!n) {
          error = n.error();
          size = 0;
          break;
        }
        s.lines.add(std::span<const uint8_t>(s.buf.get() + size, static_cast<size_t>(*n)), config_);
        size += static_cast<size_t>(*n);
        if (*n < part) break;
      }
      // Past an error or the end of the source, nothing more is wanted.
      if (error || size < want) done_.store(true);
    } else {
      done_.store(true);
    }
    s.size = size;
    s.error = std::move(error);
    s.piece.store(k, std::memory_order_release);
  }

  const ByteSource& source_;
  const uint64_t from_, to_;
  const size_t piece_;
  const IndexConfig config_;
  const std::atomic<bool>& stop_;
  std::vector<Slot> slots_;
  std::vector<std::thread> readers_;
  uint32_t taken_ = 0;                  // pieces handed to the scan
  std::atomic<uint32_t> claimed_{0};    // pieces a reader or the scan has taken on
  std::atomic<uint32_t> consumed_{0};   // pieces the scan is done with: their slots are free
  bool started_ = false;
  std::atomic<bool> done_{false};
  std::atomic<bool> quit_{false};
};

ScanEnd scan_locally(const ScanTask& task) {
  const uint64_t total = task.source->len();
  const uint64_t block = task.config.scan_block_bytes;
  // Pieces are indexed into a continuation of the index outside its lock (the scan is the
  // only writer); the write lock is held only to merge what a block added, so readers never
  // wait for a scan thread that the system preempted in the middle of a block. The opener
  // may have indexed the head already.
  LineIndex staging = staging_of(*task.index->read());
  uint64_t pos = staging.scanned;
  const size_t piece = static_cast<size_t>(std::min({kScanPiece, block, std::max<uint64_t>(total - pos, 1)}));
  uint64_t published = pos;
  bool first = pos == 0;
  // Hands the index what the pieces so far added, when due.
  auto scanned = [&](std::span<const uint8_t> bytes, const PieceLines* lines) {
    if (lines) staging.add_piece_lines(*lines, bytes);
    else staging.scan_block_lines(bytes);
    pos += bytes.size();
    if (first || pos - published >= block || pos >= total) {
      auto merged = task.index->write()->merge(take_piece(staging));
      if (!merged) {
        task.error->set(merged.error().display());
        return false;
      }
      published = pos;
      first = false;
    }
    return true;
  };
  Buffer buf = page_aligned(piece);
  if (!buf) {
    task.error->set("out of memory for the line index scan");
    return ScanEnd::Failed;
  }
  std::optional<ReadAhead> ahead;
  uint64_t own_to = 0;  // [pos, own_to) is a piece of the read-ahead that the scan reads itself
  while (pos < total) {
    if (task.stop->load(std::memory_order_relaxed)) return ScanEnd::Stopped;
    if (!first && !ahead && total - pos >= kReadAheadFrom && std::thread::hardware_concurrency() > task.readers) {
      ahead.emplace(*task.source, pos, total, kReadAheadPiece, task.config, *task.stop, task.readers);
      if (!ahead->started()) ahead.reset();
    }
    std::span<const uint8_t> got;
    const PieceLines* lines = nullptr;
    bool short_piece = false;
    bool read_here = !ahead || pos < own_to;
    if (!read_here) {
      auto n = ahead->next();
      if (!n) {
        task.error->set(n.error().display());
        return ScanEnd::Failed;
      }
      if (n->own > 0) {
        own_to = pos + n->own;
        read_here = true;
      } else {
        if (task.stop->load(std::memory_order_relaxed)) return ScanEnd::Stopped;
        got = n->bytes;
        lines = n->lines;
        // The pieces after a short one were read at offsets the scan never reaches.
        short_piece = got.size() < std::min<uint64_t>(kReadAheadPiece, total - pos);
      }
    }
    if (read_here) {
      uint64_t want = std::min<uint64_t>({first ? std::min<uint64_t>(kFirstScanPiece, piece) : piece, total - pos,
                                          block - (pos - published)});
      if (ahead) want = std::min(want, own_to - pos);
      auto n = task.source->read_at(pos, std::span(buf.get(), static_cast<size_t>(want)));
      if (!n) {
        task.error->set(n.error().display());
        return ScanEnd::Failed;
      }
      got = std::span<const uint8_t>(buf.get(), static_cast<size_t>(*n));
    }
    // A file that ends before its opened length would leave an index that claims
    // lines it never saw.
    if (got.empty() || (short_piece && scanned(got, lines))) {
      task.error->set("the file is shorter than when it was opened");
      return ScanEnd::Failed;
    }
    if (!short_piece && !scanned(got, lines)) return ScanEnd::Failed;
  }
  task.index->write()->finish();
  return ScanEnd::Finished;
}

void write_cache(const ScanTask& task) {
  if (!task.fingerprint) return;
  auto guard = task.index->read();
  write_index_cache(task.cache_dir, task.path, *task.fingerprint, *guard);
}

}  // namespace

void run_index_scan(const ScanTask& task) {
  if (auto agent = task.source->remote_agent()) {
    auto built = agent->build_line_index(task.config, *task.stop, [&](const IndexPiece& piece) {
      return task.index->write()->merge(piece);
    });
    if (built) {
      write_cache(task);
      return;
    }
    if (task.stop->load()) {
      write_cache(task);
      return;
    }
    const uint64_t len = task.source->len();
    *task.index->write() = LineIndex(task.config, len);
  }
  if (scan_locally(task) == ScanEnd::Failed) return;
  write_cache(task);
}

}  // namespace large
