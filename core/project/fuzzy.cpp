// Fuzzy ranking over a list of paths: the packed list, its lines, and the threads that keep
// the best hits. How one path scores is fuzzy_match.cpp's.

#include "core/project/fuzzy_match.h"

namespace core::project {

using namespace fuzzy_match;

PathList::PathList(std::span<const std::string> paths) {
  std::size_t total = 0;
  for (const auto& p : paths) total += p.size();
  bytes_.reserve(total + kRoom);
  starts_.reserve(paths.size() + 1);
  ascii_.reserve(paths.size());
  chars_.reserve(paths.size());
  for (const auto& p : paths) {
    bytes_ += p;
    starts_.push_back(bytes_.size());
    const bool ascii = is_ascii(p);
    ascii_.push_back(ascii);
    chars_.push_back(ascii ? ascii_chars(p) : ~std::uint64_t{0});
  }
  bytes_.append(kRoom, '\0');
}

namespace fuzzy_match {

namespace {

// The paths of the lines in [begin, end) of `d`, moved down over the line breaks in place to
// `begin`: their ends (from `begin`), kinds and character bits.
struct LinesPart {
  std::size_t begin = 0, end = 0, written = 0;
  std::vector<std::size_t> ends;
  std::vector<char> ascii;
  std::vector<std::uint64_t> chars;

  void read(char* d) {
    std::size_t w = begin;
    for (std::size_t r = begin; r < end;) {
      const void* nl = std::memchr(d + r, '\n', end - r);
      const std::size_t e = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - d) : end;
      if (e > r) {
        std::memmove(d + w, d + r, e - r);
        const std::string_view p(d + w, e - r);
        w += e - r;
        ends.push_back(w - begin);
        const bool a = is_ascii(p);
        ascii.push_back(a);
        chars.push_back(a ? ascii_chars(p) : ~std::uint64_t{0});
      }
      r = e + 1;
    }
    written = w - begin;
  }
};

}  // namespace

}  // namespace fuzzy_match

PathList PathList::from_lines(std::string text) {
  PathList list;
  char* const d = text.data();
  const std::size_t n = text.size();
  // A long list is read in parts split at line breaks, one a thread, then joined.
  constexpr std::size_t kPartBytes = 4u << 20;
  const std::size_t parts = std::clamp<std::size_t>(n / kPartBytes, 1, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  std::vector<LinesPart> part(parts);
  for (std::size_t k = 0; k < parts; ++k) {
    part[k].begin = k ? part[k - 1].end : 0;
    std::size_t cut = std::max(part[k].begin, n / parts * (k + 1));
    if (k + 1 == parts || cut >= n) {
      cut = n;
    } else {
      const void* nl = std::memchr(d + cut, '\n', n - cut);
      cut = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - d) + 1 : n;
    }
    part[k].end = cut;
  }
  std::vector<std::thread> pool;
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      pool.emplace_back([&part, d, k] { part[k].read(d); });
    } catch (const std::system_error&) {
      part[k].read(d);
    }
  }
  part[0].read(d);
  for (auto& th : pool) th.join();
  std::size_t paths = 0;
  for (const auto& p : part) paths += p.ends.size();
  list.starts_.reserve(paths + 1);
  list.ascii_.reserve(paths);
  list.chars_.reserve(paths);
  std::size_t w = 0;
  for (const auto& p : part) {
    if (p.begin != w) std::memmove(d + w, d + p.begin, p.written);
    for (const auto e : p.ends) list.starts_.push_back(w + e);
    for (const char a : p.ascii) list.ascii_.push_back(a != 0);
    list.chars_.insert(list.chars_.end(), p.chars.begin(), p.chars.end());
    w += p.written;
  }
  text.resize(w);
  text.append(kRoom, '\0');
  list.bytes_ = std::move(text);
  return list;
}

std::vector<FileHit> fuzzy_rank_files(std::span<const std::string> index, std::string_view query, std::size_t limit) {
  return fuzzy_rank_files(PathList(index), query, limit);
}

std::vector<FileHit> fuzzy_rank_files(const PathList& index, std::string_view query, std::size_t limit) {
  std::vector<FileHit> out;
  const auto atoms = parse_query(query);
  if (atoms.empty()) {
    for (std::size_t i = 0; i < index.size() && i < limit; ++i) out.push_back({std::string(index[i]), 0, {}});
    return out;
  }
  if (limit == 0) return out;

  using Scored = std::pair<std::uint32_t, std::uint32_t>;  // score, index
  const auto better = [](const Scored& a, const Scored& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  // The same order as one number, higher first.
  const auto key = [](std::uint32_t score, std::uint32_t i) {
    return (std::uint64_t{score} << 32) | (std::numeric_limits<std::uint32_t>::max() - i);
  };
  const std::size_t n = index.size();
  const std::uint64_t required = required_chars(atoms);
  long bound = 0;
  for (const auto& a : atoms) bound += atom_bound(a);
  unsigned threads = 1;
  if (n >= 20000) threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));

  // The best `limit` found so far, shared by the threads, the worst on top of the heap; once
  // there are `limit` of them, `bar` holds the worst one's key and a path that cannot beat it
  // is not scored in full, or at all when the query's own bound cannot.
  std::mutex kept_lock;
  std::vector<Scored> kept;
  std::atomic<std::uint64_t> bar{0};
  const auto flush = [&](std::vector<Scored>& pending) {
    std::lock_guard guard(kept_lock);
    for (const auto& c : pending) {
      if (kept.size() < limit) {
        kept.push_back(c);
        std::push_heap(kept.begin(), kept.end(), better);
      } else if (better(c, kept.front())) {
        std::pop_heap(kept.begin(), kept.end(), better);
        kept.back() = c;
        std::push_heap(kept.begin(), kept.end(), better);
      }
    }
    if (kept.size() == limit) bar.store(key(kept.front().first, kept.front().second), std::memory_order_relaxed);
    pending.clear();
  };
  // The paths go out in slices to whichever thread is free: on a busy machine a thread that
  // waits for a processor leaves its share to the others instead of holding up the answer.
  constexpr std::size_t kSlice = 8192;
  constexpr std::size_t kPending = 32;
  // The answer waits for every slice to be scored, not for every thread: a thread the
  // machine starts late finds no slice left and ends touching nothing but this.
  struct Slices {
    std::size_t count = 0;
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex lock;
    std::condition_variable all_done;
  };
  const auto slices = std::make_shared<Slices>();
  slices->count = (n + kSlice - 1) / kSlice;
  auto work = [&, slices] {
    PathText t;
    Scratch* scratch = nullptr;
    std::vector<Scored> pending;
    for (std::size_t slice; (slice = slices->next.fetch_add(1, std::memory_order_relaxed)) < slices->count;) {
      if (!scratch) scratch = &thread_scratch();
      pending.reserve(kPending);
      const std::size_t a = slice * kSlice, b = std::min(n, a + kSlice);
      for (std::size_t i = a; i < b; ++i) {
        if ((index.chars(i) & required) != required) continue;
        const auto at = static_cast<std::uint32_t>(i);
        long need = kNoNeed;
        if (const std::uint64_t worst = bar.load(std::memory_order_relaxed)) {
          // Ties go to the earlier path: a later one must score above the worst kept.
          const auto worst_at = std::numeric_limits<std::uint32_t>::max() - static_cast<std::uint32_t>(worst);
          const long least = static_cast<long>(worst >> 32) + (at < worst_at ? 0 : 1);
          // A negative total counts as 0, so a least of 0 bounds nothing.
          if (least > 0) {
            if (bound < least) continue;
            need = least;
          }
        }
        load_path(t, index[i], index.ascii(i));
        t.before = index.room_before(i);
        t.after = index.room_after(i);
        const auto s = score_loaded(t, atoms, nullptr, need, *scratch);
        if (!s || key(*s, at) <= bar.load(std::memory_order_relaxed)) continue;
        pending.emplace_back(*s, at);
        if (pending.size() == kPending) flush(pending);
      }
      if (!pending.empty()) flush(pending);
      if (slices->done.fetch_add(1, std::memory_order_acq_rel) + 1 == slices->count) {
        std::lock_guard guard(slices->lock);
        slices->all_done.notify_all();
      }
    }
  };
  for (unsigned p = 1; p < threads; ++p) {
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      break;  // fewer threads: the slices left are scored by the others
    }
  }
  work();
  {
    std::unique_lock wait(slices->lock);
    slices->all_done.wait(wait, [&] { return slices->done.load(std::memory_order_acquire) == slices->count; });
  }
  std::vector<Scored> all = std::move(kept);
  std::sort(all.begin(), all.end(), better);
  for (const auto& [score, i] : all) {
    FileHit hit{std::string(index[i]), score, {}};
    score_path(index[i], atoms, &hit.indices);
    out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace core::project
