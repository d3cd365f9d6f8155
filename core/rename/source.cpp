// The rename source of a local project: the walk of its files, the parallel word search over them and the
// word index that answers a class hierarchy's many searches. The server-side source is in ssh_source.cpp.
#include "core/rename/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/utf8.h"
#include "core/project/walker.h"
#include "core/search/line_matcher.h"
#include "core/search/searcher.h"
#include "core/strings.h"
#include "core/text/encoding.h"
#include "core/text/text_file.h"

namespace core::rename {

namespace {

constexpr std::string_view kRegexSpecial = "\\.+*?()|[]{}^$#&-~";

unsigned worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return std::min(n, 16u);
}

}  // namespace

std::string word_search_pattern(const std::vector<std::string>& words) {
  std::string alt;
  for (const auto& w : words) {
    if (w.empty()) continue;
    if (!alt.empty()) alt += '|';
    for (char c : w) {
      if (kRegexSpecial.find(c) != std::string_view::npos) alt += '\\';
      alt += c;
    }
  }
  if (alt.empty()) return {};
  return "\\b(?:" + alt + ")\\b";
}

bool path_components_less(std::string_view a, std::string_view b) {
  // Component order is byte order with "/" below every other byte.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

LocalRenameSource::LocalRenameSource(std::vector<std::string> roots, project::PathFilters filters,
                                     std::vector<std::string> masks)
    : roots_(std::move(roots)), filters_(std::move(filters)), masks_(std::move(masks)) {}

void LocalRenameSource::set_roots(std::vector<std::string> roots) {
  if (roots == roots_) return;
  roots_ = std::move(roots);
  file_list_cache_.reset();
  index_.reset();
  searches_ = 0;
  index_given_up_ = false;
}

void LocalRenameSource::list_files() {
  if (file_list_cache_) return;
  std::vector<std::string> list;
  if (!roots_.empty()) {
    std::mutex m;
    project::WalkSettings settings;
    settings.max_file_size = kSourceMaxFile;
    settings.masks = masks_;
    settings.filters = filters_;
    struct Visitor : project::WalkVisitor {
      std::mutex& m;
      std::vector<std::string>& out;
      Visitor(std::mutex& m, std::vector<std::string>& out) : m(m), out(out) {}
      project::WalkState visit(const project::WalkEntry& e) override {
        if (e.type == project::EntryType::File) {
          std::lock_guard lock(m);
          out.push_back(e.path);
        }
        return project::WalkState::Continue;
      }
    };
    project::build_file_walker(roots_, std::move(settings)).run([&] { return std::make_unique<Visitor>(m, list); });
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return path_components_less(a, b); });
  file_list_cache_ = std::move(list);
}

std::vector<size_t> LocalRenameSource::search_files(const std::vector<size_t>* which,
                                                    const search::LineMatcher& matcher) const {
  const auto& files = *file_list_cache_;
  const size_t count = which ? which->size() : files.size();
  std::atomic<size_t> next{0};
  std::mutex m;
  std::vector<size_t> matched;
  std::atomic<bool> failed{false};
  std::string failure;
  const auto work = [&] {
    try {
      std::vector<size_t> mine;
      search::LineSearcher searcher;
      for (;;) {
        const size_t k = next.fetch_add(1);
        if (k >= count) break;
        const size_t i = which ? (*which)[k] : k;
        const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        bool hit = false;
        searcher.search_fd(fd, matcher, [&](uint64_t, std::string_view) {
          hit = true;
          return false;
        });
        ::close(fd);
        if (hit) mine.push_back(i);
      }
      std::lock_guard lock(m);
      matched.insert(matched.end(), mine.begin(), mine.end());
    } catch (const std::exception& e) {
      std::lock_guard lock(m);
      if (!failed.exchange(true)) failure = e.what();
    }
  };
  // A handful of files is searched here: threads would cost more than the reads.
  const size_t n = which ? std::clamp<size_t>(count / 32, 1, worker_count()) : worker_count();
  if (n <= 1) {
    work();
  } else {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (size_t w = 0; w < n; ++w) workers.emplace_back(work);
  }
  if (failed) throw std::runtime_error("the word search failed: " + failure);
  std::sort(matched.begin(), matched.end());
  return matched;
}

// Every run of word characters (ASCII ones, and the two letters that fold to ASCII ones) of
// every listed file, by the hash of its lower-case form. A run that touches a byte outside
// ASCII on either side is only "maybe" a whole word (the search's Unicode classes decide), and
// a file the searcher reads otherwise than as its bytes (a NUL, a UTF-16 mark) or that could
// not be read whole is "odd": both are searched again for each name. A "sure" run is a match of
// the search, so the index narrows what the search reads and changes none of its answers (two
// words of one 64-bit hash would only add a file that holds neither).
struct LocalRenameSource::WordIndex {
  // Per worker: (hash, file index << 1 | whole word for sure), grouped by the hash's top bits;
  // bucket b of a worker is entries[starts[b], starts[b + 1]).
  struct Part {
    std::vector<std::pair<uint64_t, uint32_t>> entries;
    std::vector<uint32_t> starts;
  };
  std::vector<Part> parts;
  std::vector<size_t> odd;
};

namespace {

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

constexpr std::array<uint8_t, 256> kWordByte = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return t;
}();

inline uint64_t word_hash_step(uint64_t h, unsigned char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
  return (h ^ c) * kFnvPrime;
}

// FNV's low bits are its best; the buckets take the top bits of a mixed copy.
inline uint32_t word_bucket(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h >> (64 - LocalRenameSource::kIndexBucketBits));
}

bool indexable_word(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return kWordByte[static_cast<unsigned char>(c)]; });
}

// The distinct runs of one file, whole-word flags joined: an open-addressed table of a
// worker, emptied by a new generation per file and sized to the file, so that a small file
// probes a small, warm part of it.
class FileWords {
 public:
  void begin(size_t bytes) {
    if (++generation_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
    words_.clear();
    size_t want = 256;
    while (want < bytes / 8) want *= 2;
    mask_ = want - 1;
    if (slots_.size() < want) slots_.assign(want, Slot{});
  }
  void add(uint64_t h, bool sure) {
    if ((words_.size() + 1) * 2 > mask_ + 1) grow();
    for (size_t i = static_cast<size_t>(h) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.generation != generation_) {
        s = {h, generation_, static_cast<uint32_t>(words_.size())};
        words_.push_back({h, sure});
        return;
      }
      if (s.hash == h) {
        words_[s.word].second = words_[s.word].second || sure;
        return;
      }
    }
  }
  const std::vector<std::pair<uint64_t, bool>>& words() const { return words_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t generation = 0;
    uint32_t word = 0;
  };
  void grow() {
    const size_t want = (mask_ + 1) * 2;
    if (slots_.size() < want) slots_.resize(want, Slot{});
    // A new generation empties the doubled table; the words go in again.
    if (++generation_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
    mask_ = want - 1;
    for (size_t w = 0; w < words_.size(); ++w)
      for (size_t i = static_cast<size_t>(words_[w].first) & mask_;; i = (i + 1) & mask_)
        if (slots_[i].generation != generation_) {
          slots_[i] = {words_[w].first, generation_, static_cast<uint32_t>(w)};
          break;
        }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t generation_ = 0;
  std::vector<std::pair<uint64_t, bool>> words_;
};

// The length of the word character at p[i] (0 for none) and its letter for the hash: an ASCII
// word byte, or the Kelvin sign and the long s, which the search's case folding reads as "k"
// and "s" and its Unicode classes as letters.
inline size_t word_part(const unsigned char* p, size_t i, size_t n, unsigned char& letter) {
  const unsigned char c = p[i];
  if (kWordByte[c]) {
    letter = c;
    return 1;
  }
  if (c == 0xE2 && i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA) {
    letter = 'k';
    return 3;
  }
  if (c == 0xC5 && i + 1 < n && p[i + 1] == 0xBF) {
    letter = 's';
    return 2;
  }
  return 0;
}

// An ASCII byte outside words: no run crosses it, whatever comes before or after.
inline bool hard_separator(unsigned char c) { return c < 0x80 && !kWordByte[c]; }

// The runs of bytes[from, to) into `words`, `from` being 0 or just after a hard separator and
// `to` the end or just after one. False when the bytes make the file odd.
bool index_bytes(std::string_view bytes, size_t from, size_t to, FileWords& words) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = from;
  unsigned char letter = 0;
  while (i < to) {
    if (size_t len = word_part(p, i, n, letter)) {
      const size_t start = i;
      uint64_t h = kFnvBasis;
      do {
        h = word_hash_step(h, letter);
        i += len;
      } while (i < n && (len = word_part(p, i, n, letter)) != 0);
      words.add(h, (start == 0 || p[start - 1] < 0x80) && (i == n || p[i] < 0x80));
      continue;
    }
    if (p[i] == 0) return false;
    ++i;
  }
  return true;
}

// Reads the whole file into `buf`; false when it cannot be read, is no regular file, is too
// large or grows while read. With `size_only_above`, a file larger than that is not read: its
// size is put there instead (0 when the file was read).
bool read_whole(const std::string& path, std::string& buf, size_t* size_only_above = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kSourceMaxFile) {
    if (size_only_above && static_cast<size_t>(st.st_size) > *size_only_above) {
      *size_only_above = static_cast<size_t>(st.st_size);
      ::close(fd);
      return true;
    }
    buf.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
      const ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) {
        ok = true;
        break;
      }
      got += static_cast<size_t>(r);
      if (got == buf.size()) break;
    }
    buf.resize(got);
  }
  ::close(fd);
  if (size_only_above) *size_only_above = 0;
  return ok;
}

}  // namespace

std::shared_ptr<const LocalRenameSource::WordIndex> LocalRenameSource::build_index() const {
  const auto& files = *file_list_cache_;
  if (files.size() >= (1u << 31)) return nullptr;
  auto index = std::make_shared<WordIndex>();
  const unsigned n = worker_count();
  index->parts.resize(n);
  // A large file alone would keep one worker busy long after the others: its pieces are shared
  // out once the small files are done.
  constexpr size_t kPiece = 256 * 1024;
  constexpr size_t kPieceTail = 64 * 1024;
  struct Large {
    size_t file;
    size_t size;
  };
  std::vector<Large> large;
  std::vector<std::pair<size_t, size_t>> pieces;  // (index into large, piece number)
  std::vector<std::vector<size_t>> odd(n);
  std::mutex m;
  std::atomic<size_t> next{0}, next_piece{0}, total{0};
  std::atomic<bool> over{false};
  std::barrier sync(static_cast<std::ptrdiff_t>(n), [&]() noexcept {
    for (size_t l = 0; l < large.size(); ++l)
      for (size_t k = 0; k * kPiece < large[l].size; ++k) pieces.emplace_back(l, k);
  });
  {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (unsigned w = 0; w < n; ++w) {
      workers.emplace_back([&, w] {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        std::string buf;
        FileWords words;
        const auto add = [&](size_t i) {
          for (const auto& [h, sure] : words.words()) out.emplace_back(h, static_cast<uint32_t>(i) << 1 | (sure ? 1u : 0u));
          if (total.fetch_add(words.words().size()) + words.words().size() > kIndexMaxEntries) over = true;
        };
        // A failure (no memory) gives the index up; every worker still meets the others.
        try {
          for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= files.size() || over) break;
            size_t size = kPiece;
            const bool read = read_whole(files[i], buf, &size);
            if (read && size > 0) {
              std::lock_guard lock(m);
              large.push_back({i, size});
              continue;
            }
            words.begin(buf.size());
            const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
            const bool utf16 = buf.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
            if (!read || utf16 || !index_bytes(buf, 0, buf.size(), words)) {
              odd[w].push_back(i);
              continue;
            }
            add(i);
          }
        } catch (...) {
          over = true;
        }
        sync.arrive_and_wait();
        try {
          for (;;) {
            const size_t k = next_piece.fetch_add(1);
            if (k >= pieces.size() || over) break;
            const auto& big = large[pieces[k].first];
            const size_t from = pieces[k].second * kPiece;
            // The piece, the byte before it and enough after it to end its last run.
            const size_t lead = from == 0 ? 0 : 1;
            const size_t want = std::min(big.size, from + kPiece + kPieceTail) - (from - lead);
            buf.resize(want);
            size_t got = 0;
            if (const int fd = ::open(files[big.file].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
              while (got < want) {
                const ssize_t r = ::pread(fd, buf.data() + got, want - got, static_cast<off_t>(from - lead + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
              }
              ::close(fd);
            }
            const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
            const bool utf16 = from == 0 && got >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
            // Its own runs: from the first place after a hard separator at or past its start to the
            // same place past its end, as the piece before and the piece after count them.
            const auto edge = [&](size_t at) {
              while (at < want && at > 0 && !hard_separator(p[at - 1])) ++at;
              return at;
            };
            const size_t begin = from == 0 ? 0 : edge(lead);
            const bool last = from + kPiece >= big.size;
            const size_t to = last ? want : std::max(begin, edge(lead + kPiece));
            // No separator in the tail (a word of 64 KiB) leaves the file to the search.
            const bool cut = !last && to == want && from - lead + want < big.size;
            words.begin(kPiece);
            if (got != want || utf16 || cut || !index_bytes(buf, begin, to, words)) {
              odd[w].push_back(big.file);
              continue;
            }
            add(big.file);
          }
          // Grouped by bucket in two linear passes.
          auto& part = index->parts[w];
          part.starts.assign((1u << kIndexBucketBits) + 1, 0);
          for (const auto& e : out) ++part.starts[word_bucket(e.first) + 1];
          for (size_t b = 1; b < part.starts.size(); ++b) part.starts[b] += part.starts[b - 1];
          std::vector<uint32_t> fill(part.starts.begin(), part.starts.end() - 1);
          part.entries.resize(out.size());
          for (const auto& e : out) part.entries[fill[word_bucket(e.first)]++] = e;
        } catch (...) {
          over = true;
        }
      });
    }
  }
  if (over) return nullptr;
  for (auto& list : odd) index->odd.insert(index->odd.end(), list.begin(), list.end());
  std::sort(index->odd.begin(), index->odd.end());
  index->odd.erase(std::unique(index->odd.begin(), index->odd.end()), index->odd.end());
  return index;
}

std::vector<std::string> LocalRenameSource::files_containing(const std::vector<std::string>& words) {
  const std::string pattern = word_search_pattern(words);
  if (pattern.empty()) return {};
  auto matcher = search::LineMatcher::build({pattern, true, false, false});
  if (!matcher) return {};
  list_files();
  const bool indexable = std::all_of(words.begin(), words.end(), [](const std::string& w) { return w.empty() || indexable_word(w); });
  if (indexable && !index_ && !index_given_up_ && (searches_ > 0 || many_searches_)) {
    index_ = build_index();
    index_given_up_ = !index_;
  }
  ++searches_;
  std::vector<size_t> matched;
  if (indexable && index_) {
    std::vector<size_t> sure, unsure = index_->odd;
    for (const auto& w : words) {
      if (w.empty()) continue;
      uint64_t h = kFnvBasis;
      for (char c : w) h = word_hash_step(h, static_cast<unsigned char>(c));
      const uint32_t b = word_bucket(h);
      for (const auto& part : index_->parts)
        for (uint32_t k = part.starts[b]; k < part.starts[b + 1]; ++k)
          if (part.entries[k].first == h) (part.entries[k].second & 1 ? sure : unsure).push_back(part.entries[k].second >> 1);
    }
    std::sort(sure.begin(), sure.end());
    sure.erase(std::unique(sure.begin(), sure.end()), sure.end());
    // A piece of an odd file may have said "sure" before another piece found it odd.
    std::erase_if(sure, [&](size_t f) { return std::binary_search(index_->odd.begin(), index_->odd.end(), f); });
    std::sort(unsure.begin(), unsure.end());
    unsure.erase(std::unique(unsure.begin(), unsure.end()), unsure.end());
    std::vector<size_t> check;
    std::set_difference(unsure.begin(), unsure.end(), sure.begin(), sure.end(), std::back_inserter(check));
    const auto confirmed = check.empty() ? std::vector<size_t>() : search_files(&check, *matcher);
      std::merge(sure.begin(), sure.end(), confirmed.begin(), confirmed.end(), std::back_inserter(matched));
  } else {
    matched = search_files(nullptr, *matcher);
  }
  const auto& files = *file_list_cache_;
  std::vector<std::string> out;
  out.reserve(matched.size());
  for (size_t i : matched) out.push_back(base::utf8_lossy(files[i]));
  return out;
}

std::optional<std::string> LocalRenameSource::read_text(const std::string& path) {
  // The same sorting into text, large and binary as read_text_file, without the fingerprint
  // a save would need: a search reads hundreds of files once each.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kSourceMaxFile) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  auto kind = text::classify_text_bytes({p, bytes.size()}, kSourceMaxFile, kSourceMaxLine);
  auto* t = std::get_if<text::TextBytes>(&kind);
  if (!t) return std::nullopt;
  return std::move(t->detected.text);
}

std::optional<std::string> LocalRenameSource::find_upwards(const std::string& start, std::string_view name) {
  std::optional<std::string> dir = start;
  for (int n = 0; n < 12 && dir; ++n) {
    const std::string candidate = join_path(*dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return base::utf8_lossy(*dir);
    dir = parent_path(*dir);
  }
  return std::nullopt;
}

std::string LocalRenameSource::join_path(std::string_view base, std::string_view relative) const {
  if (!relative.empty() && relative.front() == '/') return std::string(relative);
  if (base.empty()) return std::string(relative);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += relative;
  return out;
}

std::optional<std::string> LocalRenameSource::parent_path(std::string_view path) const {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;  // empty, or the root
  const auto p = path.substr(0, end);
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  size_t cut = slash;
  while (cut > 0 && p[cut - 1] == '/') --cut;
  if (cut == 0) return std::string("/");
  return std::string(p.substr(0, cut));
}

}  // namespace core::rename
