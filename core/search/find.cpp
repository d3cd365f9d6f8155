#include "core/search/find.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "base/json_text.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/project/walker.h"
#include "core/search/searcher.h"

namespace core::search {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

namespace {

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

// `path` already written as a JSON string.
void append_match(std::string& out, std::string_view path_json, std::uint64_t line, std::string_view text,
                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t offset) {
  out += "{\"path\":";
  out += path_json;
  out += ",\"line\":";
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
  out += "],\"offset\":";
  append_number(out, offset);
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
  for (unsigned char c : s) {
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

void make_match_line(std::string_view line, const std::vector<Span>& spans, MatchLine& out) {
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
  out.text.assign(trimmed.substr(s, e - s));
  out.ranges.clear();
  out.offset = utf16_units(trimmed.substr(0, s));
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
    out.ranges.emplace_back(a, units_to(sp.end));
  }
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

// One file's matched lines as comma-separated JSON match objects.
struct FileResult {
  std::string objects;
};

// Results held between the workers and the messages: a search that matches nearly every line
// produces text faster than a receiver takes it, so workers wait once this much waits.
constexpr std::size_t kQueuedBytes = 512u << 10;
// A file's results go to the queue in pieces of about this size.
constexpr std::size_t kPieceBytes = 32u << 10;
// A message goes out once this much is in it, even before its 100 ms: at hundreds of
// megabytes of matched lines a second, waiting for the time would hold them all in memory.
constexpr std::size_t kBatchBytes = 1u << 20;

// Results of files (in pieces for files with many) from many walk workers to the job's
// thread; a worker's pieces keep their order.
class ResultQueue {
 public:
  enum class Pop { Item, Timeout, Closed };
  void push(FileResult item) {
    {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [&] { return bytes_ < kQueuedBytes; });
      bytes_ += item.objects.size();
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  Pop pop(FileResult& out, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; });
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      bytes_ -= out.objects.size();
      lock.unlock();
      space_.notify_all();
      return Pop::Item;
    }
    return closed_ ? Pop::Closed : Pop::Timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_, space_;
  std::deque<FileResult> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

struct JobShared {
  std::atomic<std::uint64_t> lines{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<bool> limit{false};
  ResultQueue queue;
};

class SearchVisitor : public project::WalkVisitor {
 public:
  SearchVisitor(const LineMatcher& matcher, JobShared& shared, const std::atomic<bool>& cancel, std::uint64_t max)
      : matcher_(matcher), shared_(shared), cancel_(cancel), max_(max) {}

  project::WalkState visit(const project::WalkEntry& e) override {
    if (cancel_.load(std::memory_order_relaxed) || shared_.limit.load(std::memory_order_relaxed))
      return project::WalkState::Quit;
    if (e.type != project::EntryType::File) return project::WalkState::Continue;
    // An entry can turn into a pipe between the listing and the open; nothing waits on it.
    auto file = base::open_user_file_at(e.dir_fd, e.name);
    if (!file) return project::WalkState::Continue;
    const int fd = file->fd.release();
    FileResult result;
    path_json_.clear();
    bool have_path = false;
    searcher_.search_fd(
        fd, matcher_,
        [&](std::uint64_t number, std::string_view line) {
          const std::uint64_t n = shared_.lines.fetch_add(1, std::memory_order_relaxed) + 1;
          if (n > max_) {
            // One line past the limit: results were really left out. It is not sent.
            shared_.limit.store(true);
            return false;
          }
          if (!have_path) {
            append_json_string(path_json_, base::is_valid_utf8(e.path) ? e.path : base::utf8_lossy(e.path));
            have_path = true;
          }
          shape_line(number, line, result.objects);
          if (result.objects.size() >= kPieceBytes) {
            shared_.queue.push(std::move(result));
            result.objects.clear();
          }
          return !cancel_.load(std::memory_order_relaxed);
        },
        &cancel_);
    ::close(fd);
    if (have_path) shared_.files.fetch_add(1, std::memory_order_relaxed);
    if (!result.objects.empty()) shared_.queue.push(std::move(result));
    return project::WalkState::Continue;
  }

 private:
  void shape_line(std::uint64_t number, std::string_view bytes, std::string& out) {
    std::string_view line = bytes;
    if (!base::is_valid_utf8(line)) {
      decoded_ = base::utf8_lossy(line);
      line = decoded_;
    }
    matcher_.line_spans(line, kMaxSpansPerLine, spans_, scratch_);
    make_match_line(line, spans_, shaped_);
    if (!out.empty()) out += ',';
    append_match(out, path_json_, number, shaped_.text, shaped_.ranges, shaped_.offset);
  }

  const LineMatcher& matcher_;
  JobShared& shared_;
  const std::atomic<bool>& cancel_;
  std::uint64_t max_;
  LineSearcher searcher_;
  LineMatcher::Scratch scratch_;
  std::string path_json_, decoded_;
  std::vector<Span> spans_;
  MatchLine shaped_;  // reused from line to line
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
  auto last_send = Clock::now();
  std::thread walk([&] {
    walker.run([&] { return std::make_unique<SearchVisitor>(*matcher, shared, *cancel, max); });
    shared.queue.close();
  });

  // The message is built in place: its head, the match objects, its end.
  const std::string head = batch_message_text("");
  const std::string_view open = std::string_view(head).substr(0, head.size() - 2), end = "]}";
  // Grown once to its full size rather than by doubling: freed doublings stay in the heap.
  const auto fresh = [&] {
    std::string b;
    b.reserve(kBatchBytes + kPieceBytes * 2);
    b.assign(open);
    return b;
  };
  std::string batch = fresh();
  auto flush = [&] {
    batch += end;
    send(std::move(batch));
    batch = fresh();
    last_send = Clock::now();
  };
  for (;;) {
    FileResult item;
    const auto r = shared.queue.pop(item, Clock::now() + std::chrono::milliseconds(50));
    if (r == ResultQueue::Pop::Item) {
      if (batch.size() > open.size()) batch += ',';
      batch += item.objects;
    }
    if (batch.size() >= kBatchBytes ||
        (batch.size() > open.size() && Clock::now() - last_send >= std::chrono::milliseconds(100)))
      flush();
    if (r == ResultQueue::Pop::Closed) break;
  }
  if (batch.size() > open.size()) flush();
  walk.join();

  FindTotals totals;
  totals.files = shared.files.load();
  totals.lines = std::min(max, shared.lines.load());
  totals.truncated = shared.limit.load();
  totals.cancelled = cancel->load();
  report_find_job(*tally, send, totals);
}

}  // namespace core::search
