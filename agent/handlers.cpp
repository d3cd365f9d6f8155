/*
 * Answers one decoded request by sending replies through the context. handle_request() picks the
 * handler by the request's type; a handler resolves the path under the root, opens the file or the
 * pieced document, and sends results from it. A failure is returned, not sent, so the caller
 * writes the closing reply in either case. The search and find handlers open the source before
 * they compile the query, so a file problem is reported ahead of a bad pattern. search_all()
 * starts its search apart and follows it through a shared job; the others work in the calling
 * thread.
 */
#include "agent/handlers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "agent/save.h"
#include "agent/sources.h"
#include "base/fnv1a.h"
#include "base/io.h"
#include "large/index/index.h"
#include "large/search/range_find.h"
#include "large/search/search.h"

namespace agent {

using large::wire::Failure;

namespace {

std::unexpected<Failure> failed(std::string code, std::string message) {
  return std::unexpected(Failure{std::move(code), std::move(message)});
}

std::unexpected<Failure> query_failed(const large::QueryError& e) {
  return failed(std::string(e.code()), e.display());
}

// Opening the original: the editor's size no longer holds, or the file's own error.
Failure open_failure(const large::IoError& e) {
  // Kind and text must both match: an unexpected end from another cause says nothing about the
  // editor's size and takes the general mapping.
  if (e.kind == large::IoErrorKind::UnexpectedEof && e.text == kGotShorter)
    return Failure{"save.originalChanged", std::string(kGotShorter)};
  return classify_io_error(e);
}

int64_t nanoseconds(const std::optional<base::FileTime>& t) {
  // A missing time gives 0. Otherwise 2 s and 5 ns give 2,000,000,005, and a time too large for 64
  // bits is pinned to the end of the range that the sign of the seconds points to.
  if (!t) return 0;
  int64_t ns = 0;
  if (__builtin_mul_overflow(t->seconds, int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, int64_t{t->nanoseconds}, &ns))
    return t->seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return ns;
}

Outcome hello(const Context& c) {
  uint64_t hash = 0;
  if (auto self = base::read_file_bytes("/proc/self/exe")) hash = fnv1a64(*self);
  c.send(large::wire::HelloReply{large::kAgentProtocolVersion, std::string(large::kAgentVersion), hash});
  return {};
}

Outcome stat(const large::wire::Stat& r, const Context& c) {
  auto stamped = file_stamp(resolve_request_path(r.path, c.root));
  if (!stamped) return std::unexpected(classify_io_error(stamped.error()));
  c.send(large::wire::StatReply{stamped->stamp});
  return {};
}

Outcome build_index(const large::wire::BuildIndex& r, const Context& c) {
  auto source = LimitedFileSource::open(resolve_request_path(r.path, c.root), r.known_size);
  if (!source) return std::unexpected(open_failure(source.error()));
  auto last_send = std::chrono::steady_clock::now();
  large::LineIndex index(r.config, r.known_size);
  std::vector<uint8_t> buf(static_cast<size_t>(r.config.scan_block_bytes));
  size_t checkpoints_sent = 1;  // line 0's is never sent
  size_t long_lines_sent = 0;
  // Sends what was added since the last part, then moves both marks to the present sizes so that
  // no checkpoint or long line goes out twice. Restarting last_send here is what spaces the parts
  // in the loop.
  auto send_part = [&] {
    c.send(index_part_since(index, checkpoints_sent, long_lines_sent));
    checkpoints_sent = index.checkpoints.size();
    long_lines_sent = index.long_lines.size();
    last_send = std::chrono::steady_clock::now();
  };
  // The first piece is small and goes out at once: the first screen waits for it, not for a
  // whole block and the progress interval.
  bool first = true;
  while (index.scanned < index.total) {
    // With a 4 MiB scan block and a 10 MiB file the reads are 1, 4, 4 and 1 MiB when each is
    // filled. The next read starts at index.scanned, so a short read is taken up where it stopped.
    const uint64_t block = first ? std::min<uint64_t>(buf.size(), kFirstIndexPiece) : buf.size();
    const auto want = static_cast<size_t>(std::min<uint64_t>(block, index.total - index.scanned));
    auto n = (*source)->read_at(index.scanned, std::span(buf).first(want));
    if (!n) return std::unexpected(classify_io_error(n.error()));
    if (*n == 0) break;  // the file ended early
    index.scan_block_lines(std::span(buf).first(static_cast<size_t>(*n)));
    if (first || index.complete || std::chrono::steady_clock::now() - last_send >= kProgressInterval) send_part();
    first = false;
  }
  index.finish();
  send_part();
  return {};
}

std::expected<large::CompiledQuery, large::QueryError> compile(const large::SearchQuery& q,
                                                               const large::SearchConfig& config) {
  return large::compile_search_query(q, large::kRegexOverlap, config.regex_size_limit);
}

Outcome search_all(const large::wire::SearchAll& r, const Context& c) {
  auto source = open_document_source(resolve_request_path(r.path, c.root), r.known_size, r.pieces);
  if (!source) return std::unexpected(open_failure(source.error()));
  auto query = compile(r.query, r.config);
  if (!query) return query_failed(query.error());
  auto job = std::make_shared<large::SearchJob>((*source)->len(), r.config.max_hits);
  large::SearchTask task{*query, *source, query->overlap, job, r.config.block_bytes, r.config.piece_bytes,
                         r.config.threads == 0 ? kDefaultSearchThreads : static_cast<uint32_t>(r.config.threads),
                         r.config.encoding};
  if (auto started = large::spawn_search_thread(std::move(task)); !started) return query_failed(started.error());

  size_t hits_sent = 0;
  uint64_t count_sent = 0;
  for (;;) {
    // done is read before the counters and the hits. Once it is seen set, the hits copied later in
    // this pass include the last ones; if it were read after the copy, it could turn true in
    // between and the tail would be lost.
    const bool done = job->done.load(std::memory_order_acquire);
    const uint64_t scanned = job->scanned.load(std::memory_order_relaxed);
    const uint64_t count = job->count.load(std::memory_order_relaxed);
    large::wire::Hits batch;
    {
      // The braces end the hold on the list before anything is sent, so a slow send does not keep
      // it. The inner min keeps the subtraction from going below zero.
      auto hits = job->hits.read();
      const size_t n = std::min(hits->size() - std::min(hits->size(), hits_sent), kHitsPerMessage);
      batch.hits.assign(hits->begin() + static_cast<std::ptrdiff_t>(hits_sent),
                        hits->begin() + static_cast<std::ptrdiff_t>(hits_sent + n));
      hits_sent += n;
    }
    const size_t copied = batch.hits.size();
    // The count can move while there is nothing new to copy; a batch without hits then carries it.
    if (copied > 0 || count != count_sent) {
      batch.count = count;
      c.send(std::move(batch));
      count_sent = count;
    }
    c.send(large::wire::Progress{std::min(scanned, job->total), job->total});
    // A full batch may have left more behind, so the next pass starts without a sleep and without
    // a look at done. 120,000 waiting hits leave as 50,000, 50,000 and 20,000; exactly 50,000 take
    // one further pass that copies none.
    if (copied == kHitsPerMessage) continue;
    if (done) break;
    std::this_thread::sleep_for(kProgressInterval);
  }
  // Checked after the hits are out, so a search that fails midway still delivers what it had
  // found.
  if (auto error = job->error()) return failed("io", *error);
  return {};
}

// The find step of one window scan, with the request's window and encoding.
large::RangeFind range_find(const large::ByteSource& source, const large::CompiledQuery& query,
                            const large::SearchConfig& config) {
  return large::RangeFind{source, query, config.block_bytes, config.encoding, nullptr, {}, {}};
}

std::unexpected<Failure> read_failed(const large::IoError& e) {
  return query_failed(large::search_io_error_to_string(e));
}

Outcome find_next(const large::wire::FindNext& r, const Context& c) {
  auto source = open_document_source(resolve_request_path(r.path, c.root), r.known_size, r.pieces);
  if (!source) return std::unexpected(open_failure(source.error()));
  auto query = compile(r.query, r.config);
  if (!query) return query_failed(query.error());
  auto f = range_find(**source, *query, r.config);
  const uint64_t len = (*source)->len();
  // A position past the end counts as the end. The document is split at start: with start 70 of
  // 100 bytes, a forward find tries 70 to 100 and then 0 to 70, while a backward one takes the
  // last match of 0 to 70 and then of 70 to 100.
  const uint64_t start = std::min(r.from, len);
  auto first = r.forward ? large::find_first_in_range(f, start, len) : large::find_last_in_range(f, 0, start);
  if (!first) return read_failed(first.error());
  std::optional<large::FindMatch> match = *first;
  if (!match) {
    auto wrapped = r.forward ? large::find_first_in_range(f, 0, start) : large::find_last_in_range(f, start, len);
    if (!wrapped) return read_failed(wrapped.error());
    match = *wrapped;
  }
  large::wire::Found found;
  if (match) found.hit = large::SearchHit{match->offset, match->length};
  c.send(found);
  return {};
}

Outcome find_all(const large::wire::FindAll& r, const Context& c) {
  auto source = open_document_source(resolve_request_path(r.path, c.root), r.known_size, r.pieces);
  if (!source) return std::unexpected(open_failure(source.error()));
  auto query = compile(r.query, r.config);
  if (!query) return query_failed(query.error());
  large::wire::Hits reply;
  // A limit of 0 answers with no hits and reads nothing, but a missing file or a bad query has
  // already been reported by then.
  if (r.max_hits > 0) {
    auto f = range_find(**source, *query, r.config);
    auto found = large::find_all_in_range(f, 0, (*source)->len(), r.max_hits);
    if (!found) return read_failed(found.error());
    reply.hits.reserve(found->size());
    for (const large::FindMatch& m : *found) reply.hits.push_back({m.offset, m.length});
  }
  // This counts the hits in the reply, unlike search_all(), where the job keeps a count of its
  // own.
  reply.count = reply.hits.size();
  c.send(reply);
  return {};
}

}  // namespace

std::string resolve_request_path(std::string_view path, const std::optional<std::string>& root) {
  if (!root) return std::string(path);
  std::string out = *root;
  size_t i = 0;
  // The <= lets an empty path or a trailing slash give one last empty part, after which i is past
  // the end. Under "/srv", "a/../b//c" becomes "/srv/a/b/c": ".." is dropped and does not cancel
  // the part before it.
  while (i <= path.size()) {
    const size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == "." || part == "..") continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

Failure classify_io_error(const large::IoError& e) {
  std::string code = "io";
  if (e.kind == large::IoErrorKind::Os) {
    if (e.os_error == ENOENT) code = "fs.notFound";
    else if (e.os_error == EACCES || e.os_error == EPERM) code = "fs.permissionDenied";
    else if (e.os_error == ENOSPC) code = "save.noSpace";
  }
  return Failure{std::move(code), e.display()};
}

large::IoResult<Stamped> file_stamp(const std::filesystem::path& path) {
  auto fp = base::file_fingerprint(path);
  if (!fp) return std::unexpected(fp.error());
  struct stat st {};
  // The leading :: is needed because this namespace has a stat() of its own, the handler above,
  // which would hide the system call.
  if (::stat(path.c_str(), &st) != 0) return large::last_os_fail();
  Stamped s;
  s.fingerprint = *fp;
  s.stamp.size = fp->size;
  s.stamp.modified = nanoseconds(fp->modified);
  if (fp->file_id) {
    s.stamp.device = fp->file_id->device;
    s.stamp.inode = fp->file_id->inode;
  }
  s.stamp.mode = static_cast<uint32_t>(st.st_mode);
  s.stamp.samples = fp->samples;
  return s;
}

uint64_t fnv1a64(std::span<const uint8_t> bytes) { return base::fnv1a64(bytes); }

large::wire::IndexPart index_part_since(const large::LineIndex& index, size_t first_checkpoint,
                                        size_t first_long_line) {
  large::wire::IndexPart p;
  p.checkpoints.assign(index.checkpoints.begin() + static_cast<std::ptrdiff_t>(first_checkpoint),
                       index.checkpoints.end());
  p.long_lines.assign(index.long_lines.begin() + static_cast<std::ptrdiff_t>(first_long_line), index.long_lines.end());
  p.lines = index.lines;
  p.scanned = index.scanned;
  p.total = index.total;
  p.last_line_start = index.last_line_start;
  p.longest = index.longest;
  p.complete = index.complete;
  return p;
}

Outcome handle_request(const large::AgentRequest& request, const Context& c) {
  // The last branch takes whatever type the others leave, so a new request kind needs a branch of
  // its own before it.
  return std::visit(
      [&](const auto& r) -> Outcome {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, large::wire::Hello>) return hello(c);
        else if constexpr (std::is_same_v<T, large::wire::Stat>) return stat(r, c);
        else if constexpr (std::is_same_v<T, large::wire::BuildIndex>) return build_index(r, c);
        else if constexpr (std::is_same_v<T, large::wire::SearchAll>) return search_all(r, c);
        else if constexpr (std::is_same_v<T, large::wire::FindNext>) return find_next(r, c);
        else if constexpr (std::is_same_v<T, large::wire::FindAll>) return find_all(r, c);
        else return save(r, c);
      },
      request);
}

}  // namespace agent
