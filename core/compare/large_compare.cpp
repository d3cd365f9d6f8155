/*
 * Compares two local files by keeping one 64-bit digest per line instead of the text, then reads
 * them again only to fetch the offsets and texts around the differences. compare runs the steps in
 * order: sizes for the progress total, a digest pass per file, an equality test, the diff, then a
 * collecting pass per file. A failing step returns a Stop, and run_large_compare turns either
 * outcome into the final message. The cancel flag is polled after each open and each chunk, so a
 * cancel set while the diff runs is noticed when collecting opens its first file.
 */
#include "core/compare/large_compare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <new>
#include <vector>

#include "base/io_error.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/compare/line_normalizer.h"
#include "core/diff/token_diff.h"

namespace core::compare {

namespace {

using core::diff::CompareHunk;
using core::diff::Hunk;

// Why the job stopped early: the text of its error message.
struct Stop {
  std::string text;
};

constexpr std::string_view kCancelled = "cancelled";

// The size feeds the progress numbers alone. Reading goes on until read gives 0, so a file that
// grows or shrinks meanwhile is still compared as it is found.
std::expected<std::uint64_t, Stop> file_size(const std::string& path) {
  if (auto c = base::check_path_text(path); !c) return std::unexpected(Stop{c.error().display()});
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Stop{base::os_error_text(errno)});
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<base::UniqueFd, Stop> open_file(const std::string& path) {
  auto opened = base::open_user_file(path);
  if (!opened) return std::unexpected(Stop{opened.error().display()});
  return std::move(opened->fd);
}

// One read into `buffer`: its length, 0 at the end.
std::expected<std::size_t, Stop> read_chunk(int fd, std::vector<std::uint8_t>& buffer) {
  // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
  // tried again. A read shorter than the buffer is returned as it is, and callers take only 0 for
  // the end.
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(Stop{base::os_error_text(errno)});
  }
}

class Progress {
 public:
  Progress(std::uint64_t total, const MessageSink& send) : total_(total), send_(send) {}
  // Puts the count at the left file's size before the right file is read, whatever number of bytes
  // the first pass added.
  void start_at(std::uint64_t done) { done_ = done; }
  void add(std::size_t n) {
    done_ += n;
    // Sends only when more than a hundredth of the total has come in since the last message, to
    // keep the sink from being flooded. With a total of 1,000,000,000 the step is 10,000,000: two
    // full chunks of 4 MiB make 8,388,608 and stay silent, the third makes 12,582,912 and sends.
    if (done_ - reported_ > total_ / 100) {
      send_(progress_message(done_, total_));
      reported_ = done_;
    }
  }

 private:
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t reported_ = 0;
  // A reference, so the sink must outlive this object; compare keeps its Progress only for the
  // length of the call.
  const MessageSink& send_;
};

// Memory grows with the number of lines, not with their length: a million lines need about 8 MB of
// digests, whether they hold ten bytes each or ten thousand.
std::expected<std::vector<std::uint64_t>, Stop> read_digests(const std::string& path, const core::diff::DiffOptions& options,
                                                             const std::atomic<bool>& cancel, Progress& progress,
                                                             std::size_t chunk_bytes) {
  auto fd = open_file(path);
  if (!fd) return std::unexpected(fd.error());
  // Polled before the first read as well, because an empty file leaves the loop before it reaches
  // the check there.
  if (cancel.load()) return std::unexpected(Stop{std::string(kCancelled)});
  LineDigests digests(options);
  std::vector<std::uint8_t> buffer(chunk_bytes);
  for (;;) {
    auto n = read_chunk(fd->get(), buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    digests.feed({buffer.data(), *n});
    progress.add(*n);
    if (cancel.load()) return std::unexpected(Stop{std::string(kCancelled)});
  }
  // Adds the digest of a last line without a line feed; otherwise that line would be missing from
  // the compare.
  digests.finish();
  return std::move(digests.digests());
}

// Fills the offsets and first texts of one side of every hunk, reading the file again only as
// far as its last wanted line.
std::expected<void, Stop> collect_hunk_lines(const std::string& path, std::vector<CompareHunk>& hunks, bool left,
                                             const std::atomic<bool>& cancel, const LargeCompareLimits& limits) {
  // A marker asks for the offset at which the hunk starts, any other entry for the text of one
  // line; lines count from 0. A hunk with start 10 and count 3 gives a marker for 10 and texts for
  // 10, 11 and 12. With count 0 on this side it gives the marker alone.
  struct Want {
    std::uint64_t line;
    std::uint32_t hunk;
    bool marker;
  };
  std::vector<Want> wanted;
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    const Hunk& k = hunks[h].hunk;
    const std::uint64_t start = left ? k.left_start : k.right_start;
    const std::uint64_t count = left ? k.left_count : k.right_count;
    wanted.push_back({start, static_cast<std::uint32_t>(h), true});
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, limits.lines_per_hunk); ++i)
      wanted.push_back({start + i, static_cast<std::uint32_t>(h), false});
  }
  // Line order lets one forward pass with the single index w serve all entries, and makes the
  // texts of each hunk arrive in file order.
  std::stable_sort(wanted.begin(), wanted.end(), [](const Want& a, const Want& b) {
    return a.line != b.line ? a.line < b.line : a.hunk < b.hunk;
  });

  auto fd = open_file(path);
  if (!fd) return std::unexpected(fd.error());
  if (cancel.load()) return std::unexpected(Stop{std::string(kCancelled)});

  std::size_t w = 0;
  std::uint64_t line = 0;        // number of the line being read
  std::uint64_t line_start = 0;  // its first byte in the file
  std::uint64_t offset = 0;      // file offset of the chunk's first byte
  std::string kept;              // the first bytes of the line, when it is wanted
  // Gives the finished line to each entry that wants it and moves w past them; a hunk's marker and
  // its first text, for example, name the same line. It has to run before line and line_start move
  // on. The trailing carriage return goes, as it does in the digests.
  const auto serve = [&] {
    if (!kept.empty() && kept.back() == '\r') kept.pop_back();
    for (; w < wanted.size() && wanted[w].line == line; ++w) {
      CompareHunk& h = hunks[wanted[w].hunk];
      if (wanted[w].marker) (left ? h.left_offset : h.right_offset) = line_start;
      else (left ? h.left_lines : h.right_lines).push_back(base::utf8_lossy(kept));
    }
    kept.clear();
  };

  std::vector<std::uint8_t> buffer(limits.chunk_bytes);
  bool open_line = false;
  while (w < wanted.size()) {
    auto n = read_chunk(fd->get(), buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const std::uint8_t* p = buffer.data();
    const std::uint8_t* end = p + *n;
    while (p < end && w < wanted.size()) {
      const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const std::uint8_t* stop = lf ? lf : end;
      // A wanted line may be spread over several chunks: with a limit of 400, 300 bytes from one
      // chunk leave room for 100 from the next. The cut can fall inside a UTF-8 sequence, which is
      // why serve passes the text through utf8_lossy. Lines that no entry wants are not copied.
      if (wanted[w].line == line && kept.size() < limits.line_bytes) {
        const std::size_t take = std::min<std::size_t>(limits.line_bytes - kept.size(), static_cast<std::size_t>(stop - p));
        kept.append(reinterpret_cast<const char*>(p), take);
      }
      // The chunk ends inside a line, so kept, line and line_start stay as they are and the next
      // chunk continues the same line.
      if (!lf) {
        open_line = true;
        break;
      }
      serve();
      open_line = false;
      ++line;
      // Turns a place in the buffer into a place in the file: in a chunk that starts at 4,194,304,
      // a line feed at index 9 puts the next line at 4,194,314.
      line_start = offset + static_cast<std::uint64_t>(lf + 1 - buffer.data());
      p = lf + 1;
    }
    // Moves only after the whole chunk is worked through, because line_start is reckoned from the
    // offset of the chunk's first byte.
    offset += *n;
    if (cancel.load()) return std::unexpected(Stop{std::string(kCancelled)});
  }
  // An unterminated last line counts as a line.
  if (open_line && w < wanted.size()) {
    serve();
    ++line;
    line_start = offset;
  }
  // A hunk that starts past the last line starts where such a line would: at the file's end.
  for (; w < wanted.size(); ++w)
    if (wanted[w].marker) (left ? hunks[wanted[w].hunk].left_offset : hunks[wanted[w].hunk].right_offset) = offset;
  return {};
}

std::string large_message(bool identical, std::uint64_t left_lines, std::uint64_t right_lines, bool truncated,
                          const std::vector<CompareHunk>& hunks) {
  std::string out = "{\"kind\":\"large\",\"identical\":";
  out += identical ? "true" : "false";
  out += ",\"leftLines\":" + std::to_string(left_lines);
  out += ",\"rightLines\":" + std::to_string(right_lines);
  out += ",\"truncated\":";
  out += truncated ? "true" : "false";
  core::diff::write_compare_hunks(hunks, out);
  out += '}';
  return out;
}

std::expected<std::string, Stop> compare(const std::string& left, const std::string& right,
                                         const core::diff::DiffOptions& options, const std::atomic<bool>& cancel,
                                         const MessageSink& send, const LargeCompareLimits& limits) {
  const auto tell = [&](LargePhase p) {
    if (limits.phase) limits.phase(p);
  };
  tell(LargePhase::Reading);
  auto left_size = file_size(left);
  if (!left_size) return std::unexpected(left_size.error());
  auto right_size = file_size(right);
  if (!right_size) return std::unexpected(right_size.error());
  Progress progress(*left_size + *right_size, send);
  auto base = file_size(left);
  if (!base) return std::unexpected(base.error());

  auto a = read_digests(left, options, cancel, progress, limits.chunk_bytes);
  if (!a) return std::unexpected(a.error());
  progress.start_at(*base);
  auto b = read_digests(right, options, cancel, progress, limits.chunk_bytes);
  if (!b) return std::unexpected(b.error());
  const std::uint64_t left_lines = a->size(), right_lines = b->size();
  // Equal digests end the job without a diff or a second read. Identical means equal under the
  // digest rules, not byte for byte: "a\r\n" and "a\n" match, as do lines that differ only in what
  // the options ignore.
  if (*a == *b) return large_message(true, left_lines, right_lines, false, {});

  tell(LargePhase::Diff);
  // The diff is not given the cancel flag, so this deadline is the limit it gets on its running
  // time.
  const auto deadline = core::diff::Clock::now() + limits.diff_budget;
  const auto script = core::diff::diff_sequences(*a, *b, core::diff::Algorithm::Myers, deadline);
  const bool truncated = core::diff::Clock::now() >= deadline;
  *a = {};
  *b = {};
  auto found = core::diff::hunks_from_ops(script.ops);
  // Cut before the collecting passes, so that no lines are gathered for hunks that will not be
  // sent.
  if (found.size() > limits.max_hunks) found.resize(limits.max_hunks);
  std::vector<CompareHunk> hunks(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) hunks[i].hunk = found[i];

  tell(LargePhase::Collecting);
  if (auto r = collect_hunk_lines(left, hunks, true, cancel, limits); !r) return std::unexpected(r.error());
  if (auto r = collect_hunk_lines(right, hunks, false, cancel, limits); !r) return std::unexpected(r.error());
  return large_message(false, left_lines, right_lines, truncated, hunks);
}

}  // namespace

std::string progress_message(std::uint64_t done, std::uint64_t total) {
  return "{\"kind\":\"progress\",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}";
}

// The text may come from the system or hold parts of a path, so it is made valid UTF-8 before it
// is escaped; JSON allows nothing else.
std::string error_message(std::string_view text) {
  std::string out = "{\"kind\":\"error\",\"message\":";
  core::diff::append_json_string(out, base::utf8_lossy(text));
  out += '}';
  return out;
}

void run_large_compare(const std::string& left, const std::string& right, const core::diff::DiffOptions& options,
                       const std::atomic<bool>& cancel, const MessageSink& send, const LargeCompareLimits& limits) {
  // Two files of many short lines need gigabytes of digests: running out of memory ends the
  // job as a failure, not the editor.
  std::string final_message;
  try {
    auto result = compare(left, right, options, cancel, send, limits);
    final_message = result ? std::move(*result) : error_message(result.error().text);
  } catch (const std::bad_alloc&) {
    // By now unwinding has destroyed the digests and hunks held by compare, which leaves room to
    // build this short message.
    final_message = error_message(base::IoError::from_errno(ENOMEM).display());
  }
  // Stands outside the try block, so that a sink which itself runs out of memory here does not
  // cause a second final message.
  send(std::move(final_message));
}

}  // namespace core::compare
