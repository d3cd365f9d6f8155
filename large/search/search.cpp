#include "large/search/search.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

namespace large {
namespace {

constexpr uint64_t kMaxHitLen = std::numeric_limits<uint32_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

struct ChunkOutcome {
  std::optional<uint64_t> last_hit_end;
  std::vector<SearchHit> hits;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t count = 0;
  uint64_t worker_hits = 0;  // hits as the worker sent them, before any rescan
};

struct ChunkResult {
  uint64_t index = 0;
  std::expected<ChunkOutcome, IoError> outcome;
};

// Any number of workers send; the merge receives until every worker has gone.
class ResultChannel {
 public:
  explicit ResultChannel(size_t senders) : senders_(senders) {}
  // False when the receiver has gone.
  bool send(ChunkResult result) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(result));
    ready_.notify_one();
    return true;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    --senders_;
    ready_.notify_one();
  }
  // None once the queue is empty and no sender is left.
  std::optional<ChunkResult> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    ChunkResult r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ChunkResult> queue_;
  size_t senders_;
  bool receiver_gone_ = false;
};

// Holds workers back so that the chunks in flight or waiting to be merged hold no more hits
// than `width` full chunks could. Within `width` chunks of the next one to merge a worker
// never waits; beyond it, only while the waiting chunks' hits and what the chunks in flight
// may yet store fill that room. Chunks with few hits therefore never wait for a worker that
// is slow (descheduled on a busy machine) with an earlier chunk.
struct ChunkWindow {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t next = 0;
  uint64_t width = 2;
  uint64_t held_hits = 0;  // stored hits of chunks sent and not yet merged
  uint64_t in_flight = 0;  // chunks started and not yet sent
  bool may_start(uint64_t index) const {
    if (index < next + width) return true;
    return held_hits + (in_flight + 1) * kChunkHitCap <= width * kChunkHitCap;
  }
};

// A read buffer whose bytes sit at the same place within a page as the file offsets read
// into them: the kernel's copy from the page cache runs several times slower when the
// destination lies a few bytes off the source within the page.
class ReadBuffer {
 public:
  // Room for `size` bytes to be read from `file_offset`; null when memory ran out.
  uint8_t* place(size_t size, uint64_t file_offset) {
    const size_t shift = static_cast<size_t>(file_offset % kPage);
    if (capacity_ < size + shift) {
      const size_t want = (size + kPage + kPage - 1) / kPage * kPage;
      data_.reset(static_cast<uint8_t*>(std::aligned_alloc(kPage, want)));
      capacity_ = data_ ? want : 0;
      if (!data_) return nullptr;
    }
    return data_.get() + shift;
  }

 private:
  static constexpr size_t kPage = 4096;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> data_;
  size_t capacity_ = 0;
};

// One thread's reusable scanning state.
struct Scanner {
  explicit Scanner(const CompiledQuery& query) : matcher(query.new_matcher()) {}
  std::unique_ptr<QueryMatcher> matcher;
  ReadBuffer buf;
  std::string text;  // the UTF-8 form of a single-byte window
  OffsetMap map;
};

struct ScanParams {
  const ByteSource& source;
  uint64_t block;
  uint64_t lookahead;
  DocumentEncoding encoding;
  const std::atomic<bool>& cancelled;
};

enum class ScanEnd { Finished, Cancelled, Stopped };

// Bytes read and searched at a time: the task's block, but where the look-ahead is short (a
// literal's) at most 256 KiB, so that the bytes are still in the processor's cache when the
// matcher goes over them; a read into a 4 MiB buffer runs at half the speed here. A long
// look-ahead (an expression's 1 MiB) keeps the task's block: each read also takes it.
uint64_t read_block(uint64_t block, uint64_t lookahead) {
  constexpr uint64_t kCachedBlock = 256 * 1024;
  block = std::max<uint64_t>(block, 1);
  return lookahead <= kCachedBlock / 16 ? std::min(block, kCachedBlock) : block;
}

// Scans [from, end) block by block as the workers do: each window reads 4 bytes before
// the block and the look-ahead after it, and takes the matches that start inside the
// block at or after the last match's end. `on_match` answers false to stop the scan.
template <typename OnMatch>
IoResult<ScanEnd> scan_blocks(Scanner& sc, const ScanParams& p, uint64_t from, uint64_t end, uint64_t source_len,
                              uint64_t last_match_end, OnMatch&& on_match) {
  const uint64_t block = read_block(p.block, p.lookahead);
  for (uint64_t pos = from; pos < end; pos = saturating_add(pos, block)) {
    if (p.cancelled.load(std::memory_order_relaxed)) return ScanEnd::Cancelled;
    const uint64_t ws = pos >= kSearchLookBehind ? pos - kSearchLookBehind : 0;
    const uint64_t be = std::min(saturating_add(pos, block), end);
    const uint64_t we = std::max(ws, std::min(saturating_add(be, p.lookahead), source_len));
    const size_t span = static_cast<size_t>(we - ws);
    uint8_t* const data = sc.buf.place(span, ws);
    if (!data) return io_fail(IoErrorKind::Other, "out of memory for the search buffer");
    size_t got = 0;
    while (got < span) {
      auto n = p.source.read_at(ws + got, std::span(data + got, span - got));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      got += static_cast<size_t>(*n);
    }
    const bool text_ends = ws + got >= source_len;
    uint64_t lim = std::min<uint64_t>(got, be - ws);
    uint64_t at = std::max(pos, last_match_end) - ws;
    std::span<const uint8_t> hay(data, got);
    const bool transcoded = p.encoding != DocumentEncoding::Utf8;
    if (transcoded) {
      sc.map = transcode_to_utf8_with_map(hay, p.encoding, sc.text);
      hay = std::span(reinterpret_cast<const uint8_t*>(sc.text.data()), sc.text.size());
      lim = utf8_offset(sc.map, lim);
      at = std::min<uint64_t>(utf8_offset(sc.map, std::min<uint64_t>(at, got)), hay.size());
    }
    while (at < lim) {
      auto m = sc.matcher->find(hay, static_cast<size_t>(at), text_ends);
      if (!m) return io_fail(IoErrorKind::Other, "the regular expression gave up: " + m.error());
      if (!*m || (*m)->start >= lim) break;
      const uint64_t hs = (*m)->start, he = (*m)->end;
      const uint64_t s = transcoded ? source_offset(sc.map, hs) : hs;
      const uint64_t e = transcoded ? source_offset(sc.map, he) : he;
      const SearchHit hit{ws + s, static_cast<uint32_t>(std::min(e - s, kMaxHitLen))};
      last_match_end = hit.offset + hit.len;
      if (!on_match(hit)) return ScanEnd::Stopped;
      at = std::max(he, hs + 1);
    }
  }
  return ScanEnd::Finished;
}

struct Shared {
  const SearchTask& task;
  SearchJob& job;
  uint64_t total;
  uint64_t chunk;
  ChunkWindow window;
  ResultChannel channel;
  std::atomic<uint64_t> counter{0};
  Shared(const SearchTask& t, size_t workers)
      : task(t), job(*t.job), total(t.job->total), chunk(std::max<uint64_t>(t.chunk, 1)), channel(workers) {}
};

// The body of each worker thread: claims chunks in order and sends each one's outcome.
void search_chunks(Shared& sh, Scanner& sc) {
  const ScanParams params{*sh.task.source, sh.task.block, sh.task.lookahead, sh.task.encoding, sh.job.cancelled};
  for (;;) {
    const uint64_t index = sh.counter.fetch_add(1);
    uint64_t start = 0;
    if (__builtin_mul_overflow(index, sh.chunk, &start) || start >= sh.total) return;
    {
      std::unique_lock lock(sh.window.mutex);
      while (!sh.window.may_start(index)) {
        if (sh.job.is_cancelled()) return;
        sh.window.changed.wait_for(lock, kSearchWorkerWait);
      }
      if (sh.job.is_cancelled()) return;
      ++sh.window.in_flight;
    }
    // Whatever ends this chunk, it is no longer in flight; a sent chunk's hits are held.
    uint64_t held = 0;
    auto leave = [&] {
      {
        std::lock_guard lock(sh.window.mutex);
        --sh.window.in_flight;
        sh.window.held_hits += held;
      }
      sh.window.changed.notify_all();
    };
    const uint64_t end = std::min(saturating_add(start, sh.chunk), sh.total);
    const uint64_t cap = std::min(sh.job.room.load(std::memory_order_relaxed), kChunkHitCap);
    const uint64_t source_len = sh.task.source->len();
    ChunkOutcome out;
    out.start = start;
    out.end = end;
    auto scan = scan_blocks(sc, params, start, end, source_len, start, [&](const SearchHit& hit) {
      if (out.hits.size() < cap) out.hits.push_back(hit);
      ++out.count;
      out.last_hit_end = hit.offset + hit.len;
      return true;
    });
    if (scan && *scan == ScanEnd::Cancelled) {  // an unfinished chunk is not sent
      leave();
      return;
    }
    sh.job.scanned.fetch_add(end - start, std::memory_order_relaxed);
    held = out.hits.size();
    out.worker_hits = held;
    ChunkResult result{index, scan ? std::expected<ChunkOutcome, IoError>(std::move(out))
                                   : std::expected<ChunkOutcome, IoError>(std::unexpected(scan.error()))};
    if (!scan) held = 0;
    // Counted as held before it is sent, so the merge never takes off more than was added.
    leave();
    if (!sh.channel.send(std::move(result))) return;
  }
}

// Scans again the part of a chunk after the previous chunk's last match, until it meets
// the worker's own hits. Answers false when cancellation stopped it.
IoResult<bool> rescan_chunk(Shared& sh, Scanner& sc, ChunkOutcome& c, uint64_t prev_end) {
  if (prev_end >= c.end) {
    c.hits.clear();
    c.count = 0;
    c.last_hit_end.reset();
    return true;
  }
  const ScanParams params{*sh.task.source, sh.task.block, sh.task.lookahead, sh.task.encoding, sh.job.cancelled};
  const uint64_t cap = sh.job.room.load(std::memory_order_relaxed);
  std::vector<SearchHit> hits;
  uint64_t count = 0;
  std::optional<uint64_t> last;
  size_t skipped = 0;
  bool met = false;
  auto scan = scan_blocks(sc, params, prev_end, c.end, sh.task.source->len(), prev_end, [&](const SearchHit& hit) {
    while (skipped < c.hits.size() && c.hits[skipped].offset < hit.offset) ++skipped;
    if (skipped < c.hits.size() && c.hits[skipped] == hit) {
      met = true;
      return false;
    }
    if (hits.size() < cap) hits.push_back(hit);
    ++count;
    last = hit.offset + hit.len;
    return true;
  });
  if (!scan) return std::unexpected(scan.error());
  if (*scan == ScanEnd::Cancelled) return false;
  if (met) {
    // From here on both scans find the same matches: keep the worker's.
    for (size_t i = skipped; i < c.hits.size() && hits.size() < cap; ++i) hits.push_back(c.hits[i]);
    c.count = count + (c.count - skipped);
  } else {
    c.count = count;
    c.last_hit_end = last;
  }
  c.hits = std::move(hits);
  return true;
}

struct FilledChunk {
  std::vector<SearchHit> hits;  // the chunk's hits after those the worker kept
  bool reached_end = false;     // every one of them fitted
};

// The hits of a chunk after the ones its worker kept, at most `room` of them; none when
// cancellation stopped the scan.
IoResult<std::optional<FilledChunk>> fill_crowded_chunk(Shared& sh, Scanner& sc, const ChunkOutcome& c, uint64_t room) {
  const ScanParams params{*sh.task.source, sh.task.block, sh.task.lookahead, sh.task.encoding, sh.job.cancelled};
  const uint64_t from = c.hits.empty() ? c.start : c.hits.back().offset + c.hits.back().len;
  FilledChunk out;
  out.reached_end = true;
  auto scan = scan_blocks(sc, params, from, c.end, sh.task.source->len(), from, [&](const SearchHit& hit) {
    if (out.hits.size() >= room) {
      out.reached_end = false;
      return false;
    }
    out.hits.push_back(hit);
    return true;
  });
  if (!scan) return std::unexpected(scan.error());
  if (*scan == ScanEnd::Cancelled) return std::optional<FilledChunk>{};
  return std::optional<FilledChunk>(std::move(out));
}

// Starts the workers and merges their chunks in order; runs on the search thread and
// returns only after every worker has ended.
IoResult<void> collect_chunk_results(Shared& sh, size_t workers) {
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Scanner>> scanners;
  size_t started = 0;
  for (size_t i = 0; i < workers; ++i) {
    auto sc = std::make_unique<Scanner>(sh.task.query);
    Scanner* raw = sc.get();
    try {
      threads.emplace_back([&sh, raw, i] {
        set_current_thread_name("kiv-code-search-" + std::to_string(i));
        search_chunks(sh, *raw);
        sh.channel.drop_sender();
      });
      scanners.push_back(std::move(sc));
      ++started;
    } catch (const std::system_error&) {
      sh.channel.drop_sender();  // left out: the others share its chunks
    }
  }
  auto join_all = [&] {
    for (auto& t : threads) t.join();
  };
  if (started == 0) return io_fail(IoErrorKind::Other, "no search thread could be started");

  Scanner rescanner(sh.task.query);
  std::map<uint64_t, ChunkOutcome> reorder;
  uint64_t next = 0;
  uint64_t prev_end = 0;
  bool storing = true;
  IoResult<void> result;
  auto stop = [&](IoResult<void> r) {
    sh.channel.close_receiver();
    result = std::move(r);
  };
  for (bool running = true; running;) {
    auto message = sh.channel.receive();
    if (!message) break;
    if (!message->outcome) {
      sh.job.cancelled.store(true);
      stop(std::unexpected(message->outcome.error()));
      break;
    }
    reorder.emplace(message->index, std::move(*message->outcome));
    while (running && !reorder.empty() && reorder.begin()->first == next) {
      ChunkOutcome c = std::move(reorder.begin()->second);
      reorder.erase(reorder.begin());
      if (c.start < prev_end) {
        auto r = rescan_chunk(sh, rescanner, c, prev_end);
        if (!r) {
          sh.job.cancelled.store(true);
          stop(std::unexpected(r.error()));
          running = false;
          break;
        }
        if (!*r) {
          stop({});
          running = false;
          break;
        }
      }
      const uint64_t worker_hits = c.worker_hits;
      if (c.last_hit_end) prev_end = *c.last_hit_end;
      sh.job.count.fetch_add(c.count, std::memory_order_relaxed);
      if (storing) {
        const uint64_t stored = sh.job.hits.read()->size();
        const uint64_t free = sh.job.limit > stored ? sh.job.limit - stored : 0;
        const uint64_t take = std::min<uint64_t>(c.hits.size(), free);
        bool full = free < c.hits.size();
        if (!full && c.hits.size() < c.count && take < free) {
          // The worker kept only the first hits of a crowded chunk: the rest of the room is
          // filled by a scan of the chunk after them, so that the list holds the document's
          // first hits up to its limit.
          auto more = fill_crowded_chunk(sh, rescanner, c, free - take);
          if (!more) {
            sh.job.cancelled.store(true);
            stop(std::unexpected(more.error()));
            running = false;
            break;
          }
          if (!*more) {
            stop({});
            running = false;
            break;
          }
          full = !(*more)->reached_end;
          c.hits.insert(c.hits.end(), (*more)->hits.begin(), (*more)->hits.end());
        } else if (c.hits.size() < c.count) {
          full = true;
        }
        auto hits = sh.job.hits.write();
        const uint64_t now = std::min<uint64_t>(c.hits.size(), free);
        hits->insert(hits->end(), c.hits.begin(), c.hits.begin() + static_cast<std::ptrdiff_t>(now));
        if (full || hits->size() >= sh.job.limit) storing = false;
        sh.job.room.store(storing ? sh.job.limit - hits->size() : 0, std::memory_order_relaxed);
      }
      {
        std::lock_guard lock(sh.window.mutex);
        next = ++sh.window.next;
        sh.window.held_hits -= worker_hits;
      }
      sh.window.changed.notify_all();
    }
  }
  join_all();
  return result;
}

}  // namespace

SearchJob::SearchJob(uint64_t total_bytes, uint64_t hit_limit, std::chrono::steady_clock::time_point start)
    : started(start), total(total_bytes), limit(hit_limit), room(hit_limit) {}

void SearchJob::set_error(std::string text) {
  std::lock_guard lock(error_lock_);
  error_ = std::move(text);
}

std::optional<std::string> SearchJob::error() const {
  std::lock_guard lock(error_lock_);
  return error_;
}

uint64_t SearchJob::elapsed_since_start() const {
  const auto now = std::chrono::steady_clock::now();
  if (now < started) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

void SearchJob::finish() {
  elapsed_ms.store(elapsed_since_start(), std::memory_order_relaxed);
  done.store(true, std::memory_order_release);
}

void SearchJob::report_progress(uint64_t n) { scanned.store(std::min(n, total), std::memory_order_relaxed); }

void SearchJob::add_hits(std::span<const SearchHit> found, uint64_t total_count) {
  count.store(total_count, std::memory_order_relaxed);
  auto w = hits.write();
  const uint64_t free = limit > w->size() ? limit - w->size() : 0;
  const uint64_t take = std::min<uint64_t>(found.size(), free);
  w->insert(w->end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(take));
  room.store(limit > w->size() ? limit - w->size() : 0, std::memory_order_relaxed);
}

unsigned available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

uint32_t search_worker_count(uint64_t total, uint64_t chunk, uint32_t threads, unsigned parallelism) {
  uint64_t t = threads;
  if (t == 0) t = parallelism == 0 ? 1 : std::max<uint64_t>(parallelism, 2) - 1;
  t = std::clamp<uint64_t>(t, 1, kMaxSearchThreads);
  const uint64_t c = std::max<uint64_t>(chunk, 1);
  const uint64_t chunks = total / c + (total % c != 0);
  return static_cast<uint32_t>(std::max<uint64_t>(1, std::min(chunks, t)));
}

void run_search_job(const SearchTask& task) {
  SearchJob& job = *task.job;
  if (job.total > 0) {
    const uint32_t workers = search_worker_count(job.total, task.chunk, task.threads, available_parallelism());
    Shared sh(task, workers);
    sh.window.width = 2 * uint64_t{workers};
    auto r = collect_chunk_results(sh, workers);
    if (!r) job.set_error(r.error().display());
  }
  job.finish();
}

void run_delegated_search(const DelegatedSearch& d) {
  IoResult<void> r = d.agent ? d.agent->search(d.pieces, d.query, d.options, *d.job)
                             : io_fail(IoErrorKind::Unsupported, "no agent for this document");
  if (!r) d.job->set_error(r.error().display());
  d.job->scanned.store(d.job->total, std::memory_order_relaxed);
  d.job->finish();
}

namespace {

template <typename Body>
std::expected<void, QueryError> spawn_named(Body body) {
  try {
    std::thread([body = std::move(body)]() mutable {
      set_current_thread_name("kiv-code-search");
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(QueryError{QueryErrorKind::Spawn, e.code().message()});
  }
}

}  // namespace

std::expected<void, QueryError> spawn_search_thread(SearchTask task) {
  return spawn_named([task = std::move(task)] { run_search_job(task); });
}

std::expected<void, QueryError> spawn_search_thread(DelegatedSearch search) {
  return spawn_named([search = std::move(search)] { run_delegated_search(search); });
}

SearchHandle::~SearchHandle() {
  if (job) job->cancelled.store(true);
}

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace large
