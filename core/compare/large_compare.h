// The large-file compare job: two local files of any size compared line by line over 64-bit
// line digests, in bounded memory, with progress, a cancel flag polled between chunks and
// exactly one final message. Knows nothing of commands or channels: messages leave as JSON
// text through the sink it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/diff/line_diff.h"

namespace core::compare {

// Sends one message; a failure (the page is gone) is ignored by the job.
using MessageSink = std::function<void(std::string json)>;

enum class LargePhase { Reading, Diff, Collecting };

struct LargeCompareLimits {
  std::size_t chunk_bytes = std::size_t{4} << 20;
  std::chrono::steady_clock::duration diff_budget = std::chrono::seconds(30);
  std::size_t max_hunks = 20000;
  std::size_t lines_per_hunk = 8;  // texts kept per side
  std::size_t line_bytes = 400;    // bytes kept of each text
  // Told as each phase begins (tests cancel in a chosen phase).
  std::function<void(LargePhase)> phase;
};

// Reads both files (progress messages), diffs their digests with Myers, keeps the first hunks
// and the first texts of each, and ends with {"kind":"large",...}; or ends with
// {"kind":"error","message":...}: the system's text of a failed query, open or read, or
// "cancelled".
void run_large_compare(const std::string& left, const std::string& right, const core::diff::DiffOptions& options,
                       const std::atomic<bool>& cancel, const MessageSink& send, const LargeCompareLimits& limits = {});

// {"kind":"progress","done":…,"total":…} and {"kind":"error","message":…}.
std::string progress_message(std::uint64_t done, std::uint64_t total);
std::string error_message(std::string_view text);

}  // namespace core::compare
