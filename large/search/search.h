// The whole-file search of a large document: the job that the status and hit pages read,
// the search thread's body that cuts the document into chunks, scans them on up to eight
// workers and merges their hits in document order, and the search handed to the remote
// agent. Knows nothing of sessions or commands: the starter hands in a fixed byte source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "large/encoding/encoding.h"
#include "large/guarded.h"
#include "large/io.h"
#include "large/remote/remote_agent.h"
#include "large/search/query.h"
#include "large/search/search_sink.h"
#include "large/storage/storage.h"

namespace large {

inline constexpr uint64_t kSearchLookBehind = 4;
inline constexpr uint64_t kChunkHitCap = 131'072;
inline constexpr uint32_t kMaxSearchThreads = 8;
inline constexpr uint64_t kSearchHitLimit = 1'000'000;
inline constexpr uint64_t kSearchBlock = 4'194'304;
inline constexpr uint64_t kSearchChunk = 16'777'216;
inline constexpr std::chrono::milliseconds kSearchWorkerWait{50};

// Shared by the starter, the search thread, its workers and the commands. The stored hits
// are always the document's first hits, in order, with no gap.
class SearchJob final : public SearchSink {
 public:
  explicit SearchJob(uint64_t total, uint64_t limit = kSearchHitLimit,
                     std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

  const std::chrono::steady_clock::time_point started;
  const uint64_t total;  // the search covers [0, total)
  const uint64_t limit;  // most hits stored

  RwGuarded<std::vector<SearchHit>> hits;  // written only by the merge (or add_hits)
  std::atomic<uint64_t> count{0};          // matches found, stored or not
  std::atomic<uint64_t> scanned{0};
  std::atomic<uint64_t> room;              // how many more hits may be stored
  std::atomic<uint64_t> elapsed_ms{0};     // set once, when the search ends
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};           // written after everything else

  void set_error(std::string text);
  [[nodiscard]] std::optional<std::string> error() const;

  // Milliseconds since `started`, 0 when the clock reads earlier.
  [[nodiscard]] uint64_t elapsed_since_start() const;
  // Records the elapsed time and then sets done.
  void finish();

  bool is_cancelled() const override { return cancelled.load(std::memory_order_acquire); }
  void report_progress(uint64_t n) override;
  void add_hits(std::span<const SearchHit> found, uint64_t total_count) override;

 private:
  mutable std::mutex error_lock_;
  std::optional<std::string> error_;
};

// What the search thread is started with.
struct SearchTask {
  CompiledQuery query;
  std::shared_ptr<const ByteSource> source;  // a fixed view of the document
  uint64_t lookahead = 0;                    // the query's overlap
  std::shared_ptr<SearchJob> job;
  uint64_t block = kSearchBlock;  // bytes read and searched at a time; 0 counts as 1
  uint64_t chunk = kSearchChunk;  // bytes handed to a worker at a time; 0 counts as 1
  uint32_t threads = 0;           // 0: the machine's parallelism less one
  DocumentEncoding encoding = DocumentEncoding::Utf8;
};

// Processors this process may run on (its affinity), 0 when that cannot be learned.
unsigned available_parallelism();

// Workers for `total` bytes: min(chunks, threads) and at least 1, where threads is the
// given number or else the parallelism less one, between 1 and 8 (1 when unknown).
uint32_t search_worker_count(uint64_t total, uint64_t chunk, uint32_t threads, unsigned parallelism);

// The body of the search thread: scans, merges, records any error, and ends with done set.
void run_search_job(const SearchTask& task);

// What a remote document's search is started with.
struct DelegatedSearch {
  std::shared_ptr<RemoteAgent> agent;
  std::optional<std::vector<EditedPiece>> pieces;  // none while the document is unedited
  QueryDto query;
  RemoteSearchOptions options;
  std::shared_ptr<SearchJob> job;
};
// Hands the whole search to the agent, which reports through the job's sink operations.
void run_delegated_search(const DelegatedSearch& search);

// Starts the "kiv-code-search" thread for the task (or the delegated search); the thread
// owns what it is given. Fails with the Spawn error when the thread cannot be started.
std::expected<void, QueryError> spawn_search_thread(SearchTask task);
std::expected<void, QueryError> spawn_search_thread(DelegatedSearch search);

// The current search of a session: cancelled when its last holder lets it go.
struct SearchHandle {
  SearchHandle(std::shared_ptr<SearchJob> job, QueryDto query, std::optional<uint64_t> version)
      : job(std::move(job)), query(std::move(query)), version(version) {}
  ~SearchHandle();
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;

  std::shared_ptr<SearchJob> job;
  QueryDto query;
  std::optional<uint64_t> version;  // the document version it started on
  uint64_t id = 0;                  // the starter's number for it, growing within a document
  // The query as compiled for the search, which the viewport highlights with; none when
  // the starter did not keep it (the viewport then compiles `query` itself).
  std::shared_ptr<const CompiledQuery> compiled;
};

// Names the calling thread (cut to the 15 bytes the system keeps).
void set_current_thread_name(const std::string& name);

}  // namespace large
