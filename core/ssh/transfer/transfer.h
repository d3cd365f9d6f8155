// What the three copy engines share: directions, conflict rules, the effective options, the
// progress and result records, the plan, conflict names, partial-file names, the rate limiter
// and the progress throttle. Knows nothing of commands, channels or JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/ssh_error.h"

namespace core::ssh::transfer {

enum class TransferDirection { Upload, Download, Between };
enum class OnConflict { Overwrite, Skip, Rename };

// The job's options as the engines use them: the limit already in bytes per second.
struct EffectiveOptions {
  std::uint64_t limit = 0;
  bool keep_dates = false;
  bool resume = false;
};
// `limitKbps` × 1024, done as a shift (a limit past 2^54 KiB/s wraps as the shift does).
EffectiveOptions effective_options(std::uint64_t limit_kbps, bool keep_dates, bool resume);

struct TransferProgress {
  std::uint64_t files_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_done = 0;
  std::string current;
  bool operator==(const TransferProgress&) const = default;
};

struct TransferResult {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> targets;
  bool operator==(const TransferResult&) const = default;
};

struct PlannedFile {
  std::string source;
  std::string destination;
  std::uint64_t size = 0;
  bool operator==(const PlannedFile&) const = default;
};

// Folders to create (parents first), files in copy order, and the result's skeleton.
struct TransferPlan {
  std::vector<std::string> folders;
  std::vector<PlannedFile> files;
  std::vector<std::string> targets;
  std::uint64_t skipped = 0;
};

// The clock of a run: tests hand in one of their own. `sleep` may end early once `cancel`
// is set.
struct TransferClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds, const std::atomic<bool>& cancel)> sleep;
};
// The steady clock; its sleep wakes at least every 50 ms to look at the cancel flag.
const TransferClock& real_clock();

using ProgressSink = std::function<void(const TransferProgress&)>;

// What a job hands its engine besides sources and target.
struct EngineContext {
  EffectiveOptions options;
  const std::atomic<bool>* cancel = nullptr;
  ProgressSink progress;
  const TransferClock* clock = &real_clock();

  bool cancelled() const { return cancel && cancel->load(); }
  void offer(const TransferProgress& p) const {
    if (progress) progress(p);
  }
};

// What a planned run starts from: the result's skeleton and the totals, whose first progress
// message start_run has already offered.
struct RunStart {
  TransferResult result;
  TransferProgress progress;
};
RunStart start_run(const TransferPlan& plan, const EngineContext& context);

// The candidate name `n` for "rename": "report (2).pdf", ".bashrc (2)", "Makefile (2)".
std::string conflict_name(std::string_view name, std::uint64_t n);

// ".{name}.kiv-code-tmp" beside the destination, joined as remote paths are.
std::string partial_path(std::string_view destination);

// The permission bits (07777) a copy is created with and given: the destination's when it
// existed, else the source's when `take_source`, else none (the default of the receiving
// side). A source open to its owner only keeps the copy so, whatever else says.
std::optional<std::uint32_t> copy_mode(std::optional<std::uint32_t> existing, std::optional<std::uint32_t> source,
                                       bool take_source);

struct TransferThrottle {
  std::uint64_t limit = 0;  // bytes per second; 0: none
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point start;
};
TransferThrottle make_throttle(std::uint64_t limit, const TransferClock& clock);
// Counts `bytes` and sleeps until the run's average is back at the limit; time spent without
// writing is credited. A limit of 0 returns at once and counts nothing.
void throttle_transfer(TransferThrottle& throttle, std::uint64_t bytes, const TransferClock& clock,
                       const std::atomic<bool>* cancel);

// One per job: when the last message went out and with which `filesDone`.
struct ProgressThrottle {
  std::optional<std::chrono::steady_clock::time_point> last;
  std::uint64_t files_done = 0;
};
inline constexpr std::chrono::milliseconds kProgressInterval{100};
// Whether `p` goes out now: the first message, a changed `filesDone`, the last bytes, or
// 100 ms since the last one (never when the clock went back). Records what it lets through.
bool progress_due(ProgressThrottle& throttle, const TransferProgress& p, std::chrono::steady_clock::time_point now);

// The chunk every engine reads and the most the tail check compares.
inline constexpr std::size_t kChunkSize = 262'144;
inline constexpr std::uint64_t kTailCheck = 65'536;

}  // namespace core::ssh::transfer
