#include "core/search/find.h"

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <thread>

#include "base/json_text.h"
#include "base/utf8.h"
#include "core/project/walker.h"
#include "core/search/searcher.h"

namespace core::search {

namespace {

constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

// `path` already written as a JSON string; empty leaves it out (the path of the match before).
// An offset of 0 is left out too: most lines are shown from their start.
void append_match(std::string& out, std::string_view path_json, std::uint64_t line, std::string_view text,
                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t offset) {
  if (path_json.empty()) {
    out += "{\"line\":";
  } else {
    out += "{\"path\":";
    out += path_json;
    out += ",\"line\":";
  }
  append_number(out, line);
  out += ",\"text\":";
  append_json_string(out, text);
  out += ",\"ranges\":[";
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_number(out, ranges[i].first);
    out += ',';
    append_number(out, ranges[i].second);
    out += ']';
  }
  out += ']';
  if (offset) {
    out += ",\"offset\":";
    append_number(out, offset);
  }
  out += '}';
}

}  // namespace

void append_find_match_json(std::string& out, const FindMatch& m) {
  std::string path;
  append_json_string(path, m.path);
  append_match(out, path, m.line, m.text, m.ranges, m.offset);
}

std::string batch_message_text(std::string_view match_objects) {
  std::string out;
  out.reserve(match_objects.size() + 32);
  out += "{\"kind\":\"batch\",\"matches\":[";
  out += match_objects;
  out += "]}";
  return out;
}

std::string batch_message(const std::vector<FindMatch>& matches) {
  std::string items;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i) items += ',';
    append_find_match_json(items, matches[i]);
  }
  return batch_message_text(items);
}

nlohmann::ordered_json done_message(std::uint64_t files, std::uint64_t lines, bool truncated, bool cancelled) {
  return {{"kind", "done"}, {"files", files}, {"lines", lines}, {"truncated", truncated}, {"cancelled", cancelled}};
}

nlohmann::ordered_json error_message(std::string_view message) {
  return {{"kind", "error"}, {"message", std::string(message)}};
}

void report_find_job(FindTally& tally, const FindSend& send, FindJobResult result) {
  bool finished = false;
  {
    std::lock_guard lock(tally.mutex);
    if (auto* err = std::get_if<std::string>(&result)) {
      if (!tally.first_error) tally.first_error = std::move(*err);
    } else {
      const auto& t = std::get<FindTotals>(result);
      tally.totals.files += t.files;
      tally.totals.lines += t.lines;
      tally.totals.truncated = tally.totals.truncated || t.truncated;
      tally.totals.cancelled = tally.totals.cancelled || t.cancelled;
    }
    if (tally.pending > 0) --tally.pending;
    if (tally.pending == 0) {
      finished = true;
      const auto final = tally.first_error ? error_message(*tally.first_error)
                                           : done_message(tally.totals.files, tally.totals.lines,
                                                          tally.totals.truncated, tally.totals.cancelled);
      send(base::dump_json(final));
    }
  }
  if (finished && tally.on_finished) tally.on_finished();
}

namespace {

// UTF-16 code units of valid UTF-8 text.
std::uint32_t utf16_units(std::string_view s) {
  std::uint32_t n = 0;
  size_t i = 0;
  // ASCII, eight bytes at a time: a unit each.
  while (s.size() - i >= 8 && (word_at(s.data() + i) & kHighs) == 0) i += 8;
  n = static_cast<std::uint32_t>(i);
  for (unsigned char c : s.substr(i)) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t back_to_boundary(std::string_view s, std::size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

namespace {

// The window of `line` that `text` shows (bytes), with `ranges` and `offset` of it.
std::string_view match_window(std::string_view line, const std::vector<Span>& spans,
                              std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t& offset) {
  std::size_t len = line.size();
  while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
  const std::string_view trimmed = line.substr(0, len);
  std::size_t s = 0, e = len;
  if (len > 300 && char_count(trimmed) > 300) {
    if (!spans.empty()) {
      const std::size_t first = std::min(spans[0].start, len);
      s = first > 80 ? first - 80 : 0;
    }
    s = back_to_boundary(trimmed, s);
    e = back_to_boundary(trimmed, std::min(len, s + 600));
  }
  ranges.clear();
  offset = utf16_units(trimmed.substr(0, s));
  // Spans come in order, start by start: units are counted on from the last place.
  std::size_t at = s;
  std::uint32_t units = 0;
  auto units_to = [&](std::size_t to) {
    if (to >= at) {
      units += utf16_units(trimmed.substr(at, to - at));
    } else {
      units = utf16_units(trimmed.substr(s, to - s));
    }
    at = to;
    return units;
  };
  for (const auto& sp : spans) {
    if (sp.start < s || sp.end > e) continue;
    const std::uint32_t a = units_to(sp.start);
    ranges.emplace_back(a, units_to(sp.end));
  }
  return trimmed.substr(s, e - s);
}

}  // namespace

void make_match_line(std::string_view line, const std::vector<Span>& spans, MatchLine& out) {
  out.text.assign(match_window(line, spans, out.ranges, out.offset));
}

MatchLine make_match_line(std::string_view line, const std::vector<Span>& spans) {
  MatchLine out;
  make_match_line(line, spans, out);
  return out;
}

FindMatch match_for_line(const LineMatcher& matcher, LineMatcher::Scratch& scratch, std::string path,
                         std::uint64_t line_number, std::string_view line_bytes, std::size_t* span_count) {
  std::string decoded;
  std::string_view line = line_bytes;
  if (!base::is_valid_utf8(line)) {
    decoded = base::utf8_lossy(line);
    line = decoded;
  }
  thread_local std::vector<Span> spans;
  matcher.line_spans(line, kMaxSpansPerLine, spans, scratch);
  if (span_count) *span_count = spans.size();
  MatchLine shaped = make_match_line(line, spans);
  return FindMatch{std::move(path), line_number, std::move(shaped.text), std::move(shaped.ranges), shaped.offset};
}

namespace {

using Clock = std::chrono::steady_clock;

// A file's results go to the message in pieces of about this size.
constexpr std::size_t kPieceBytes = 32u << 10;
// A message goes out once this much is in it, even before its 100 ms: at hundreds of
// megabytes of matched lines a second, waiting for the time would hold them all in memory.
constexpr std::size_t kBatchBytes = 1u << 20;
constexpr auto kBatchInterval = std::chrono::milliseconds(100);
// A worker adds what it holds once a file ends this long after the first of it.
constexpr auto kHoldLimit = std::chrono::milliseconds(20);

// Messages filled and waiting for the job's thread at most; a worker that would add to a
// third waits (a receiver that is behind holds up the workers).
constexpr std::size_t kFullMessages = 2;

// The message being filled: the workers append their pieces to it themselves, each copy made
// by the thread whose cache holds the piece. The job's thread sends the filled ones and what
// waits longer than the interval, and makes the next message's buffer, so that buffers come
// and go in its heap, not in one of every worker.
class Batcher {
 public:
  Batcher() : head_(batch_message_text("")) {
    open_ = std::string_view(head_).substr(0, head_.size() - 2);
    batch_ = fresh();
    for (std::size_t i = 0; i < kFullMessages; ++i) spares_.push_back(fresh());
  }
  // `objects`: comma-separated match objects.
  void add(std::string_view objects) {
    std::unique_lock lock(mutex_);
    // The next buffer comes from the job's thread: a worker never makes one.
    room_.wait(lock, [&] { return full_.size() < kFullMessages && !spares_.empty(); });
    if (batch_.size() > open_.size()) batch_ += ',';
    batch_ += objects;
    if (batch_.size() >= kBatchBytes) {
      seal_locked();
      ready_.notify_one();
    }
  }
  // No more adds: send_all sends what is left and returns.
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    ready_.notify_one();
  }
  // On the job's thread, until finish().
  void send_all(const FindSend& send) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !full_.empty() || done_; });
      if (full_.empty() && batch_.size() > open_.size() && (done_ || Clock::now() - last_send_ >= kBatchInterval))
        seal_locked();
      if (full_.empty()) {
        if (done_) return;
        continue;
      }
      std::string message = std::move(full_.front());
      full_.pop_front();
      lock.unlock();
      room_.notify_all();
      send(std::move(message));
      std::string next = fresh();
      lock.lock();
      last_send_ = Clock::now();
      if (spares_.size() < kFullMessages) {
        spares_.push_back(std::move(next));
        lock.unlock();
        room_.notify_all();
        lock.lock();
      }
    }
  }

 private:
  std::string fresh() const {
    // Grown once to its full size rather than by doubling: freed doublings stay in the heap.
    std::string b;
    b.reserve(kBatchBytes + kPieceBytes * 2);
    b.assign(open_);
    return b;
  }
  void seal_locked() {
    batch_ += "]}";
    full_.push_back(std::move(batch_));
    if (spares_.empty()) {
      batch_ = fresh();  // the job's own last message
    } else {
      batch_ = std::move(spares_.back());
      spares_.pop_back();
    }
  }

  const std::string head_;
  std::string_view open_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::string batch_;
  std::vector<std::string> spares_;  // buffers for the next messages, made by the job's thread
  std::deque<std::string> full_;
  bool done_ = false;
  Clock::time_point last_send_ = Clock::now();
};

struct JobShared {
  std::atomic<std::uint64_t> lines{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<bool> limit{false};
  // Files with lines the expression engine gave up on, and the first of them.
  std::mutex unsearched_mutex;
  std::uint64_t unsearched = 0;
  std::string first_unsearched;
  Batcher batcher;
};

// A file that the listing says is a regular file (its kind read as a look before the open
// would read it). An entry can turn into a pipe or a device between the listing and the
// open: the open does not wait (O_NONBLOCK), the kind is checked again through the
// descriptor, and anything but a regular file is closed unread. Reads of a regular file
// never wait, so the descriptor stays as opened. -1 when it is not to be searched.
int open_listed_file(const project::WalkEntry& e) {
  if (e.name.find('\0') != std::string_view::npos) return -1;
  const std::string name(e.name);
  int fd;
  do fd = ::openat(e.dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SearchVisitor : public project::WalkVisitor {
 public:
  SearchVisitor(const LineMatcher& matcher, JobShared& shared, const std::atomic<bool>& cancel, std::uint64_t max)
      : matcher_(matcher), shared_(shared), cancel_(cancel), max_(max) {}

  project::WalkState visit(const project::WalkEntry& e) override {
    if (cancel_.load(std::memory_order_relaxed) || shared_.limit.load(std::memory_order_relaxed))
      return project::WalkState::Quit;
    if (e.type != project::EntryType::File) return project::WalkState::Continue;
    const int fd = open_listed_file(e);
    if (fd < 0) return project::WalkState::Continue;
    // Results of small files gather here across files: a piece for every file would make the
    // workers queue for the message.
    std::string& objects = objects_;
    std::uint64_t file_lines = 0;
    path_json_.clear();
    bool have_path = false;
    path_in_piece_ = false;
    searcher_.search_fd(
        fd, matcher_,
        [&](std::uint64_t number, std::string_view line) {
          // Without a limit the file's lines are counted here and added once: a shared
          // counter bumped for every line is a cache line that all workers fight over.
          if (unlimited_) {
            ++file_lines;
          } else if (shared_.lines.fetch_add(1, std::memory_order_relaxed) + 1 > max_) {
            // One line past the limit: results were really left out. It is not sent.
            shared_.limit.store(true);
            return false;
          }
          if (!have_path) {
            append_json_string(path_json_, base::is_valid_utf8(e.path) ? e.path : base::utf8_lossy(e.path));
            have_path = true;
          }
          shape_line(number, line, objects);
          if (objects.size() >= kPieceBytes) {
            shared_.batcher.add(objects);
            objects.clear();
          }
          return !cancel_.load(std::memory_order_relaxed);
        },
        &cancel_);
    ::close(fd);
    if (searcher_.unsearched_lines() > 0 || scratch_.limited()) {
      scratch_.clear_limit();
      std::lock_guard lock(shared_.unsearched_mutex);
      if (shared_.unsearched++ == 0) shared_.first_unsearched = e.path;
    }
    if (file_lines) shared_.lines.fetch_add(file_lines, std::memory_order_relaxed);
    if (have_path) shared_.files.fetch_add(1, std::memory_order_relaxed);
    if (!objects.empty()) {
      const auto now = Clock::now();
      if (held_since_ == Clock::time_point{}) held_since_ = now;
      if (objects.size() >= kPieceBytes || now - held_since_ >= kHoldLimit) {
        shared_.batcher.add(objects);
        objects.clear();
        held_since_ = {};
      }
    }
    return project::WalkState::Continue;
  }

  // The walk ends (or stops) before the job's last message.
  ~SearchVisitor() override {
    if (!objects_.empty()) shared_.batcher.add(objects_);
  }

 private:
  void shape_line(std::uint64_t number, std::string_view bytes, std::string& out) {
    std::string_view line = bytes;
    if (base::is_valid_utf8(line)) {
      matcher_.line_spans(line, searcher_.line_first(), kMaxSpansPerLine, spans_, scratch_);
    } else {
      decoded_ = base::utf8_lossy(line);
      line = decoded_;
      matcher_.line_spans(line, kMaxSpansPerLine, spans_, scratch_);
    }
    // Written straight from the line: no copy of the window first.
    const std::string_view text = match_window(line, spans_, ranges_, offset_);
    // A piece goes into a message whole, so only its first match of each file needs the path.
    const bool with_path = out.empty() || !path_in_piece_;
    if (!out.empty()) out += ',';
    append_match(out, with_path ? std::string_view(path_json_) : std::string_view(), number, text, ranges_, offset_);
    path_in_piece_ = true;
  }

  const LineMatcher& matcher_;
  JobShared& shared_;
  const std::atomic<bool>& cancel_;
  std::uint64_t max_;
  bool unlimited_ = max_ == UINT64_MAX;
  LineSearcher searcher_;
  LineMatcher::Scratch scratch_;
  std::string path_json_, decoded_;
  std::string objects_;  // results not yet added, kept from file to file
  Clock::time_point held_since_{};  // when objects_ last became non-empty
  std::vector<Span> spans_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // reused from line to line
  std::uint32_t offset_ = 0;
  bool path_in_piece_ = false;  // objects_ holds a match of this file that carries its path
};

}  // namespace

void run_local_find(const FindSettings& settings, const std::vector<std::string>& roots, const FindSend& send,
                    std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<FindTally> tally) {
  auto matcher = LineMatcher::build(settings.find_pattern());
  if (!matcher) {
    report_find_job(*tally, send, "invalid pattern: " + matcher.error());
    return;
  }
  if (roots.empty()) {
    report_find_job(*tally, send, FindTotals{});
    return;
  }
  project::WalkSettings walk_settings;
  walk_settings.max_file_size = settings.max_file_size;
  walk_settings.masks = settings.masks;
  walk_settings.filters = settings.filters;
  project::FileWalker walker = project::build_file_walker(roots, std::move(walk_settings));
  JobShared shared;
  const std::uint64_t max = settings.max_results;
  std::thread walk([&] {
    walker.run([&] { return std::make_unique<SearchVisitor>(*matcher, shared, *cancel, max); });
    shared.batcher.finish();
  });
  shared.batcher.send_all(send);
  walk.join();

  FindTotals totals;
  totals.files = shared.files.load();
  totals.lines = std::min(max, shared.lines.load());
  totals.truncated = shared.limit.load();
  totals.cancelled = cancel->load();
  if (shared.unsearched > 0 && !totals.cancelled) {
    report_find_job(*tally, send, not_searched_text(shared.first_unsearched, shared.unsearched));
    return;
  }
  report_find_job(*tally, send, totals);
}

std::string not_searched_text(std::string_view first, std::uint64_t files) {
  const std::string path = base::is_valid_utf8(first) ? std::string(first) : base::utf8_lossy(first);
  if (files <= 1) return "the expression reached the search engine's limit in " + path + ": it was not searched";
  return "the expression reached the search engine's limit in " + path + " and " + std::to_string(files - 1) +
         " other files: they were not searched";
}

}  // namespace core::search
