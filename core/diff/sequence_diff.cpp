#include "core/diff/sequence_diff.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace core::diff {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMany = kNone - 1;
// Above this many items in a stretch, Myers first splits it at items unique on both sides.
constexpr std::size_t kSplitAbove = std::size_t{1} << 16;

struct Run {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t len = 0;
};

class Runs {
 public:
  void add(std::size_t a, std::size_t b, std::size_t len) {
    if (len == 0) return;
    if (!runs_.empty()) {
      Run& last = runs_.back();
      if (last.a + last.len == a && last.b + last.len == b) {
        last.len += len;
        return;
      }
    }
    runs_.push_back({a, b, len});
  }
  const std::vector<Run>& runs() const { return runs_; }

 private:
  std::vector<Run> runs_;
};

class Deadline {
 public:
  explicit Deadline(Clock::time_point at) : at_(at) {}
  bool passed() {
    if (!passed_ && Clock::now() >= at_) passed_ = true;
    return passed_;
  }
  bool hit() const { return passed_; }

 private:
  Clock::time_point at_;
  bool passed_ = false;
};

// A zeroed array in its own mapping, on huge pages where the system gives them: the lookup
// table is touched at random, and with small pages nearly every lookup also misses the TLB.
template <typename T>
class HugeArray {
 public:
  explicit HugeArray(std::size_t n) : bytes_((n * sizeof(T) + kHuge - 1) / kHuge * kHuge) {
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
  }
  ~HugeArray() { release(); }
  HugeArray(const HugeArray&) = delete;
  HugeArray& operator=(const HugeArray&) = delete;
  T& operator[](std::size_t i) { return data_[i]; }
  void release() {
    if (data_) ::munmap(data_, bytes_);
    data_ = nullptr;
  }

 private:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  std::size_t bytes_;
  T* data_ = nullptr;
};

// The middle stretch as dense ids: equal items share an id, and the items of one side that
// never occur on the other are dropped (they cannot be matched, so every common subsequence
// stays). `a_at` and `b_at` give each kept item's index in the stretch.
struct Reduced {
  std::vector<std::uint32_t> a, b;
  std::vector<std::uint32_t> a_at, b_at;
  std::uint32_t ids = 0;
};

Reduced reduce(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  Reduced out;
  // Open addressing, key and id side by side; lookups run a few items ahead of their use
  // with a prefetch, since nearly every one misses the cache on long inputs.
  struct Slot {
    std::uint64_t key;
    std::uint32_t id;  // id + 1, 0 when free
  };
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, a.size() * 2));
  const int shift = 64 - std::countr_zero(capacity);
  const std::size_t mask = capacity - 1;
  HugeArray<Slot> slots(capacity);
  const auto home = [shift](std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
  };
  constexpr std::size_t kAhead = 12;

  std::vector<std::uint32_t> id_a(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i + kAhead < a.size()) __builtin_prefetch(&slots[home(a[i + kAhead])], 1);
    std::size_t s = home(a[i]);
    while (slots[s].id != 0 && slots[s].key != a[i]) s = (s + 1) & mask;
    if (slots[s].id == 0) slots[s] = {a[i], ++out.ids};
    id_a[i] = slots[s].id - 1;
  }
  std::vector<std::uint8_t> on_right(out.ids, 0);
  std::vector<std::uint32_t> id_b(b.size());
  std::size_t kept_b = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (j + kAhead < b.size()) __builtin_prefetch(&slots[home(b[j + kAhead])], 0);
    std::size_t s = home(b[j]);
    while (slots[s].id != 0 && slots[s].key != b[j]) s = (s + 1) & mask;
    if (slots[s].id == 0) {
      id_b[j] = kNone;
      continue;
    }
    id_b[j] = slots[s].id - 1;
    on_right[id_b[j]] = 1;
    ++kept_b;
  }
  slots.release();

  std::size_t kept_a = 0;
  for (std::uint32_t id : id_a) kept_a += on_right[id];
  out.a.reserve(kept_a);
  out.a_at.reserve(kept_a);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!on_right[id_a[i]]) continue;
    out.a.push_back(id_a[i]);
    out.a_at.push_back(static_cast<std::uint32_t>(i));
  }
  out.b.reserve(kept_b);
  out.b_at.reserve(kept_b);
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (id_b[j] == kNone) continue;
    out.b.push_back(id_b[j]);
    out.b_at.push_back(static_cast<std::uint32_t>(j));
  }
  return out;
}

// Both algorithms over the reduced ids; matches go to `runs` in order, in reduced indexes.
class Solver {
 public:
  Solver(const Reduced& r, Deadline& deadline, Runs& runs)
      : a_(r.a), b_(r.b), deadline_(deadline), runs_(runs), pos_a_(r.ids, kNone), pos_b_(r.ids, kNone) {}

  void myers_top() {
    const std::size_t n = a_.size(), m = b_.size();
    if (n + m <= kSplitAbove) {
      myers(0, n, 0, m);
      return;
    }
    // A long input: trimmed, then split at the items unique on both sides.
    std::size_t a0 = 0, b0 = 0, a1 = n, b1 = m;
    const std::size_t prefix = common_prefix(a0, a1, b0, b1);
    runs_.add(0, 0, prefix);
    a0 += prefix;
    b0 += prefix;
    const std::size_t suffix = common_suffix(a0, a1, b0, b1);
    a1 -= suffix;
    b1 -= suffix;
    const auto anchors = unique_anchors(a0, a1, b0, b1);
    std::size_t pa = a0, pb = b0;
    for (const auto& [ai, bi] : anchors) {
      myers(pa, ai, pb, bi);
      runs_.add(ai, bi, 1);
      pa = ai + 1;
      pb = bi + 1;
    }
    myers(pa, a1, pb, b1);
    runs_.add(a1, b1, suffix);
  }

  void patience() {
    struct Task {
      std::size_t a0, a1, b0, b1;
      bool match;  // a run of a1 items at (a0, b0)
    };
    std::vector<Task> stack;
    stack.push_back({0, a_.size(), 0, b_.size(), false});
    std::vector<Task> parts;
    while (!stack.empty()) {
      Task t = stack.back();
      stack.pop_back();
      if (t.match) {
        runs_.add(t.a0, t.b0, t.a1);
        continue;
      }
      const std::size_t prefix = common_prefix(t.a0, t.a1, t.b0, t.b1);
      runs_.add(t.a0, t.b0, prefix);
      t.a0 += prefix;
      t.b0 += prefix;
      const std::size_t suffix = common_suffix(t.a0, t.a1, t.b0, t.b1);
      t.a1 -= suffix;
      t.b1 -= suffix;
      if (suffix) stack.push_back({t.a1, suffix, t.b1, 0, true});
      if (t.a0 == t.a1 || t.b0 == t.b1) continue;
      if (deadline_.passed()) continue;
      const auto anchors = unique_anchors(t.a0, t.a1, t.b0, t.b1);
      if (anchors.empty()) {
        myers(t.a0, t.a1, t.b0, t.b1);
        continue;
      }
      // Gaps and anchor runs in order, pushed so that the first comes off first.
      parts.clear();
      std::size_t pa = t.a0, pb = t.b0;
      for (std::size_t k = 0; k < anchors.size();) {
        const auto [ai, bi] = anchors[k];
        if (ai > pa || bi > pb) parts.push_back({pa, ai, pb, bi, false});
        std::size_t len = 1;
        while (k + len < anchors.size() && anchors[k + len].first == ai + len && anchors[k + len].second == bi + len) ++len;
        parts.push_back({ai, len, bi, 0, true});
        pa = ai + len;
        pb = bi + len;
        k += len;
      }
      if (t.a1 > pa || t.b1 > pb) parts.push_back({pa, t.a1, pb, t.b1, false});
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(*it);
    }
  }

 private:
  std::size_t common_prefix(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) const {
    std::size_t k = 0;
    while (a0 + k < a1 && b0 + k < b1 && a_[a0 + k] == b_[b0 + k]) ++k;
    return k;
  }
  std::size_t common_suffix(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) const {
    std::size_t k = 0;
    while (a1 - k > a0 && b1 - k > b0 && a_[a1 - k - 1] == b_[b1 - k - 1]) ++k;
    return k;
  }

  // The items that occur once in each side of the stretch, the longest chain of them that
  // rises on both sides (patience sorting), as (left, right) index pairs in order.
  std::vector<std::pair<std::size_t, std::size_t>> unique_anchors(std::size_t a0, std::size_t a1, std::size_t b0,
                                                                  std::size_t b1) {
    for (std::size_t i = a0; i < a1; ++i) {
      std::uint32_t& p = pos_a_[a_[i]];
      p = p == kNone ? static_cast<std::uint32_t>(i) : kMany;
    }
    for (std::size_t j = b0; j < b1; ++j) {
      std::uint32_t& p = pos_b_[b_[j]];
      p = p == kNone ? static_cast<std::uint32_t>(j) : kMany;
    }
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    for (std::size_t i = a0; i < a1; ++i) {
      const std::uint32_t id = a_[i];
      if (pos_a_[id] == i && pos_b_[id] < kMany) candidates.emplace_back(i, pos_b_[id]);
    }
    for (std::size_t i = a0; i < a1; ++i) pos_a_[a_[i]] = kNone;
    for (std::size_t j = b0; j < b1; ++j) pos_b_[b_[j]] = kNone;
    if (candidates.empty()) return candidates;

    std::vector<std::size_t> tails;  // candidate index ending the best chain of each length
    std::vector<std::size_t> previous(candidates.size(), kNoPrevious);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const std::size_t right = candidates[c].second;
      auto it = std::lower_bound(tails.begin(), tails.end(), right,
                                 [&](std::size_t t, std::size_t r) { return candidates[t].second < r; });
      const std::size_t at = static_cast<std::size_t>(it - tails.begin());
      previous[c] = at == 0 ? kNoPrevious : tails[at - 1];
      if (it == tails.end()) tails.push_back(c);
      else *it = c;
    }
    std::vector<std::pair<std::size_t, std::size_t>> chain(tails.size());
    std::size_t c = tails.back();
    for (std::size_t k = tails.size(); k-- > 0;) {
      chain[k] = candidates[c];
      c = previous[c];
    }
    return chain;
  }

  // Myers in linear space: the stretch is cut at a point of a shortest path found by searching
  // from both ends at once, and both halves are solved alike.
  void myers(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    const std::size_t prefix = common_prefix(a0, a1, b0, b1);
    runs_.add(a0, b0, prefix);
    a0 += prefix;
    b0 += prefix;
    const std::size_t suffix = common_suffix(a0, a1, b0, b1);
    a1 -= suffix;
    b1 -= suffix;
    const std::size_t n = a1 - a0, m = b1 - b0;
    if (n == 1 || m == 1) {
      // At most one item in common; the first occurrence will do.
      if (n == 1) {
        for (std::size_t j = b0; j < b1; ++j)
          if (b_[j] == a_[a0]) {
            runs_.add(a0, j, 1);
            break;
          }
      } else if (m == 1) {
        for (std::size_t i = a0; i < a1; ++i)
          if (a_[i] == b_[b0]) {
            runs_.add(i, b0, 1);
            break;
          }
      }
    } else if (n > 0 && m > 0 && !deadline_.passed()) {
      if (auto split = bisect(a0, n, b0, m)) {
        myers(a0, a0 + split->first, b0, b0 + split->second);
        myers(a0 + split->first, a1, b0 + split->second, b1);
      }
    }
    runs_.add(a1, b1, suffix);
  }

  // The point where a furthest-reaching path from the start meets one from the end, as offsets
  // into the stretch; none past the deadline or when the two sides share nothing.
  std::optional<std::pair<std::size_t, std::size_t>> bisect(std::size_t a0, std::size_t n_, std::size_t b0,
                                                            std::size_t m_) {
    const auto* a = a_.data() + a0;
    const auto* b = b_.data() + b0;
    const long n = static_cast<long>(n_), m = static_cast<long>(m_);
    const long max_d = (n + m + 1) / 2;
    const long offset = max_d;
    const long length = 2 * max_d + 2;
    forward_.assign(static_cast<std::size_t>(length), -1);
    reverse_.assign(static_cast<std::size_t>(length), -1);
    long* v1 = forward_.data();
    long* v2 = reverse_.data();
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const long delta = n - m;
    const bool front = (delta & 1) != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (long d = 0; d < max_d; ++d) {
      if (deadline_.passed()) return std::nullopt;
      for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const long k1o = offset + k1;
        long x1 = (k1 == -d || (k1 != d && v1[k1o - 1] < v1[k1o + 1])) ? v1[k1o + 1] : v1[k1o - 1] + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m && a[x1] == b[y1]) {
          ++x1;
          ++y1;
        }
        v1[k1o] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const long k2o = offset + delta - k1;
          if (k2o >= 0 && k2o < length && v2[k2o] != -1 && x1 >= n - v2[k2o])
            return std::pair{static_cast<std::size_t>(x1), static_cast<std::size_t>(y1)};
        }
      }
      for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const long k2o = offset + k2;
        long x2 = (k2 == -d || (k2 != d && v2[k2o - 1] < v2[k2o + 1])) ? v2[k2o + 1] : v2[k2o - 1] + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m && a[n - x2 - 1] == b[m - y2 - 1]) {
          ++x2;
          ++y2;
        }
        v2[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const long k1o = offset + delta - k2;
          if (k1o >= 0 && k1o < length && v1[k1o] != -1) {
            const long x1 = v1[k1o];
            const long y1 = offset + x1 - k1o;
            if (x1 >= n - x2) return std::pair{static_cast<std::size_t>(x1), static_cast<std::size_t>(y1)};
          }
        }
      }
    }
    return std::nullopt;
  }

  static constexpr std::size_t kNoPrevious = std::numeric_limits<std::size_t>::max();

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  Deadline& deadline_;
  Runs& runs_;
  std::vector<std::uint32_t> pos_a_, pos_b_;
  std::vector<long> forward_, reverse_;
};

std::vector<Op> ops_from_runs(const std::vector<Run>& runs, std::size_t n, std::size_t m) {
  std::vector<Op> ops;
  std::size_t pa = 0, pb = 0;
  const auto gap = [&](std::size_t a, std::size_t b) {
    const std::size_t da = a - pa, db = b - pb;
    if (da && db) ops.push_back({OpKind::Replace, pa, da, pb, db});
    else if (da) ops.push_back({OpKind::Delete, pa, da, pb, 0});
    else if (db) ops.push_back({OpKind::Insert, pa, 0, pb, db});
  };
  for (const Run& r : runs) {
    gap(r.a, r.b);
    ops.push_back({OpKind::Equal, r.a, r.len, r.b, r.len});
    pa = r.a + r.len;
    pb = r.b + r.len;
  }
  gap(n, m);
  return ops;
}

}  // namespace

DiffResult diff_sequences(std::span<const std::uint64_t> left, std::span<const std::uint64_t> right,
                          Algorithm algorithm, Clock::time_point deadline) {
  const std::size_t n = left.size(), m = right.size();
  DiffResult result;
  if (n >= kMany || m >= kMany) {
    result.ops = ops_from_runs({}, n, m);
    result.coarse = true;
    return result;
  }
  // Common ends first: cheap, and they keep the tables below small.
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && left[prefix] == right[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && left[n - 1 - suffix] == right[m - 1 - suffix]) ++suffix;
  const auto mid_a = left.subspan(prefix, n - prefix - suffix);
  const auto mid_b = right.subspan(prefix, m - prefix - suffix);

  Runs runs;
  runs.add(0, 0, prefix);
  Deadline clock(deadline);
  if (!mid_a.empty() && !mid_b.empty()) {
    const Reduced reduced = reduce(mid_a, mid_b);
    Runs inner;
    Solver solver(reduced, clock, inner);
    if (algorithm == Algorithm::Patience) solver.patience();
    else solver.myers_top();
    for (const Run& r : inner.runs())
      for (std::size_t t = 0; t < r.len; ++t)
        runs.add(prefix + reduced.a_at[r.a + t], prefix + reduced.b_at[r.b + t], 1);
  }
  runs.add(n - suffix, m - suffix, suffix);
  result.ops = ops_from_runs(runs.runs(), n, m);
  result.coarse = clock.hit();
  return result;
}

ScriptTotals script_totals(std::span<const Op> ops) {
  ScriptTotals t;
  for (const Op& op : ops) {
    if (op.kind == OpKind::Equal) continue;
    t.removed += op.left_len;
    t.added += op.right_len;
  }
  return t;
}

}  // namespace core::diff
