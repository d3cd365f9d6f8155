/*
 * Fills a line index, through the source's remote agent when it has one and otherwise by reading
 * blocks here, then passes it to the cache writer. Both ways reach the shared index through its
 * lock. A stop, unlike a read failure, still leads to the cache writer.
 */
#include "large/index_scan.h"

#include <vector>

#include "large/remote_agent.h"

namespace large {
namespace {

enum class ScanEnd { Finished, Stopped, Failed };

ScanEnd scan_locally(const ScanTask& task) {
  const uint64_t total = task.source->len();
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(task.config.scan_block_bytes, total)));
  uint64_t pos = 0;
  while (pos < total) {
    if (task.stop->load(std::memory_order_relaxed)) return ScanEnd::Stopped;
    auto want = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - pos));
    auto n = task.source->read_at(pos, std::span(buf).first(want));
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
    // The read above runs without the lock, which is held from here to the end of the pass, so
    // users of the index wait only while a block is scanned.
    auto guard = task.index->write();
    guard->scan_block_lines(std::span<const uint8_t>(buf).first(static_cast<size_t>(*n)));
    pos += *n;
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
    // The local scan starts again at offset 0, so pieces merged before the agent failed would be
    // counted twice if the index were not emptied.
    const uint64_t len = task.source->len();
    *task.index->write() = LineIndex(task.config, len);
  }
  if (scan_locally(task) == ScanEnd::Failed) return;
  write_cache(task);
}

}  // namespace large
