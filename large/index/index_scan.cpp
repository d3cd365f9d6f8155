#include "large/index/index_scan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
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
  // Page-aligned: the copy from the page cache is slower into a buffer that sits at another
  // place within its page than the file offset.
  std::unique_ptr<uint8_t, FreeBytes> buf(static_cast<uint8_t*>(std::aligned_alloc(4096, (piece + 4095) / 4096 * 4096)));
  if (!buf) {
    task.error->set("out of memory for the line index scan");
    return ScanEnd::Failed;
  }
  uint64_t published = pos;
  bool first = pos == 0;
  while (pos < total) {
    if (task.stop->load(std::memory_order_relaxed)) return ScanEnd::Stopped;
    uint64_t want = std::min<uint64_t>({first ? std::min<uint64_t>(kFirstScanPiece, piece) : piece, total - pos,
                                        block - (pos - published)});
    auto n = task.source->read_at(pos, std::span(buf.get(), static_cast<size_t>(want)));
    if (!n) {
      task.error->set(n.error().display());
      return ScanEnd::Failed;
    }
    // A file that ends before its opened length would leave an index that claims
    // lines it never saw.
    if (*n == 0) {
      task.error->set("the file is shorter than when it was opened");
      return ScanEnd::Failed;
    }
    staging.scan_block_lines(std::span<const uint8_t>(buf.get(), static_cast<size_t>(*n)));
    pos += *n;
    if (first || pos - published >= block || pos >= total) {
      auto merged = task.index->write()->merge(take_piece(staging));
      if (!merged) {
        task.error->set(merged.error().display());
        return ScanEnd::Failed;
      }
      published = pos;
      first = false;
    }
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
