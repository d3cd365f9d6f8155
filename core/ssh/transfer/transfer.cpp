/*
 * Carries a copy run's bookkeeping: totals, file names and modes, pacing and progress. start_run
 * sums the plan and sends the first progress message; the upload engine then asks here for each
 * file's partial path and mode, and calls throttle_transfer after each chunk it writes.
 * progress_due decides whether a message goes out. Both throttles keep their state in records the
 * caller owns, so they must live as long as the run they measure.
 */
#include "core/ssh/transfer/transfer.h"

#include <algorithm>
#include <thread>

#include "core/ssh/sftp/primitives.h"

namespace core::ssh::transfer {

EffectiveOptions effective_options(std::uint64_t limit_kbps, bool keep_dates, bool resume) {
  return {limit_kbps << 10, keep_dates, resume};
}

const TransferClock& real_clock() {
  static const TransferClock clock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::nanoseconds d, const std::atomic<bool>& cancel) {
        // The end is fixed once, so slices that wake late do not add up.
        const auto until = std::chrono::steady_clock::now() + d;
        // In slices, so that a cancel ends the wait soon.
        while (!cancel.load()) {
          const auto now = std::chrono::steady_clock::now();
          if (now >= until) return;
          std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, std::chrono::milliseconds(50)));
        }
      }};
  return clock;
}

std::string conflict_name(std::string_view name, std::uint64_t n) {
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension. Only the last dot counts:
  // "a.tar.gz" with 2 gives "a.tar (2).gz".
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::string partial_path(std::string_view destination) {
  // The result depends on the destination alone, so a later run finds the partial file an earlier
  // one left.
  const auto [folder, name] = sftp::split_remote_path(destination);
  return sftp::join_remote_path(folder, "." + std::string(name) + ".kiv-code-tmp");
}

std::optional<std::uint32_t> copy_mode(std::optional<std::uint32_t> existing, std::optional<std::uint32_t> source,
                                       bool take_source) {
  std::optional<std::uint32_t> mode;
  if (existing) mode = *existing & 07777;
  else if (take_source && source) mode = *source & 07777;
  // Runs last so that it can narrow either choice above: existing 0644 with source 0600 gives
  // 0600. With no mode chosen yet, an owner-only source supplies its own bits even when
  // `take_source` is false.
  if (source && (*source & 077) == 0) mode = mode ? (*mode & ~077u) : (*source & 07777);
  return mode;
}

TransferThrottle make_throttle(std::uint64_t limit, const TransferClock& clock) { return {limit, 0, clock.now()}; }

void throttle_transfer(TransferThrottle& throttle, std::uint64_t bytes, const TransferClock& clock,
                       const std::atomic<bool>* cancel) {
  if (throttle.limit == 0) return;
  throttle.total += bytes;
  // The whole run is measured, not the last chunk. At 262144 bytes per second, two chunks of
  // 262144 are due after 2 s; if 0.5 s have passed, the sleep is 1.5 s.
  const double seconds = static_cast<double>(throttle.total) / static_cast<double>(throttle.limit);
  // Past a century the wait is as good as endless; the cap keeps the conversion defined.
  const auto due = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(seconds, 3.2e9) * 1e9));
  const auto now = clock.now();
  const auto elapsed = now > throttle.start ? std::chrono::nanoseconds(now - throttle.start) : std::chrono::nanoseconds(0);
  if (elapsed >= due) return;
  static const std::atomic<bool> never{false};
  clock.sleep(due - elapsed, cancel ? *cancel : never);
}

bool progress_due(ProgressThrottle& throttle, const TransferProgress& p, std::chrono::steady_clock::time_point now) {
  // In a run of zero bytes the last test holds on every call, so nothing is held back.
  bool send = !throttle.last || p.files_done != throttle.files_done || p.bytes_done == p.bytes_total;
  if (!send) {
    if (now < *throttle.last) return false;
    send = now - *throttle.last >= kProgressInterval;
  }
  if (send) {
    throttle.last = now;
    throttle.files_done = p.files_done;
  }
  return send;
}

RunStart start_run(const TransferPlan& plan, const EngineContext& context) {
  RunStart run;
  run.result.targets = plan.targets;
  run.result.skipped = plan.skipped;
  run.progress.files_total = plan.files.size();
  for (const auto& f : plan.files) run.progress.bytes_total += f.size;
  context.offer(run.progress);
  return run;
}

}  // namespace core::ssh::transfer
