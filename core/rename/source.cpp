#include "core/rename/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <filesystem>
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

std::string quote(std::string_view s) { return shell_single_quote(s); }

unsigned worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return std::min(n, 16u);
}

// The same tests a dumped file's bytes go through as a local read.
std::optional<std::string> dumped_text(std::string_view content) {
  const auto* p = reinterpret_cast<const uint8_t*>(content.data());
  std::span<const uint8_t> bytes(p, content.size());
  if (content.size() > kSourceMaxFile) return std::nullopt;
  if (text::looks_binary(bytes)) return std::nullopt;
  if (text::longest_line(bytes) > kSourceMaxLine) return std::nullopt;
  return text::detect_text_encoding(bytes).text;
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
}

std::vector<std::string> LocalRenameSource::files_containing(const std::vector<std::string>& words) {
  const std::string pattern = word_search_pattern(words);
  if (pattern.empty()) return {};
  auto matcher = search::LineMatcher::build({pattern, true, false, false});
  if (!matcher) return {};
  if (!file_list_cache_) {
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
  const auto& files = *file_list_cache_;
  std::atomic<size_t> next{0};
  std::mutex m;
  std::vector<size_t> matched;
  std::atomic<bool> failed{false};
  std::string failure;
  {
    std::vector<std::jthread> workers;
    const unsigned n = worker_count();
    workers.reserve(n);
    for (unsigned w = 0; w < n; ++w) {
      workers.emplace_back([&] {
        try {
          std::vector<size_t> mine;
          search::LineSearcher searcher;
          for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= files.size()) break;
            const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) continue;
            bool hit = false;
            searcher.search_fd(fd, *matcher, [&](uint64_t, std::string_view) {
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
      });
    }
  }
  if (failed) throw std::runtime_error("the word search failed: " + failure);
  std::sort(matched.begin(), matched.end());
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

// ---- over SSH ----

const std::string_view kRemoteDumpScript =
    "while IFS= read -r f; do [ -f \"$f\" ] || continue; s=$(wc -c < \"$f\" | tr -d ' '); "
    "printf '\\001%s %s\\n' \"$s\" \"$f\"; head -c \"$s\" \"$f\"; done";

std::string escape_ere(std::string_view word) {
  static constexpr std::string_view special = ".[]()*+?{}|^$\\";
  std::string out;
  for (char c : word) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

SshRenameSource::SshRenameSource(std::vector<std::string> roots, std::vector<std::string> prune_names,
                                 std::vector<std::string> excluded_names, std::vector<std::string> masks,
                                 RemoteRunner runner)
    : roots_(std::move(roots)),
      prune_names_(std::move(prune_names)),
      excluded_names_(std::move(excluded_names)),
      masks_(std::move(masks)),
      runner_(std::move(runner)) {}

std::optional<std::string> SshRenameSource::run(const std::string& command) {
  auto out = runner_(command);
  if (!out) {
    if (!first_error_) first_error_ = out.error();
    return std::nullopt;
  }
  return std::move(*out);
}

std::optional<std::string> SshRenameSource::word_search_command(const std::vector<std::string>& words) const {
  std::string pattern;
  for (const auto& w : words) {
    if (w.empty()) continue;
    if (!pattern.empty()) pattern += '|';
    pattern += escape_ere(w);
  }
  if (roots_.empty() || pattern.empty()) return std::nullopt;
  const auto names = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& n : list) {
      if (!out.empty()) out += " -o ";
      out += "-name " + quote(n);
    }
    return out;
  };
  std::string roots;
  for (const auto& r : roots_) {
    if (!roots.empty()) roots += ' ';
    roots += quote(r);
  }
  std::string mask_group;
  if (!masks_.empty()) mask_group = "\\( " + names(masks_) + " \\) ";
  std::string excluded;
  for (const auto& n : excluded_names_) excluded += "! -name " + quote(n) + " ";
  return "find " + roots + " \\( -type d \\( " + names(prune_names_) + " \\) -prune \\) -o \\( -type f " + mask_group +
         excluded + "-size -8193k -exec grep -l -i -w -E -e " + quote(pattern) + " {} + \\) 2>/dev/null | " +
         std::string(kRemoteDumpScript);
}

std::vector<std::string> SshRenameSource::decode_remote_dump(std::string_view output) {
  struct Record {
    std::string path;
    std::string_view content;
  };
  std::vector<Record> records;
  size_t pos = 0;
  while (pos < output.size()) {
    if (output[pos] != '\x01') break;
    const size_t nl = output.find('\n', pos + 1);
    if (nl == std::string_view::npos) break;
    const std::string header = base::utf8_lossy(output.substr(pos + 1, nl - pos - 1));
    const size_t space = header.find(' ');
    if (space == std::string::npos) break;
    std::string_view digits = std::string_view(header).substr(0, space);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) break;
    uint64_t size = 0;
    bool bad = false;
    for (char c : digits) {
      if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) {
        bad = true;
        break;
      }
      size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    if (bad) break;
    const size_t body = nl + 1;
    const size_t take = std::min<uint64_t>(size, output.size() - body);
    records.push_back({header.substr(space + 1), output.substr(body, take)});
    if (size >= output.size() - body) break;
    pos = body + size;
  }
  std::vector<std::string> texts;
  for (auto& r : records) {
    auto t = dumped_text(r.content);
    if (t) texts.push_back(r.path);
    text_cache_[r.path] = std::move(t);
  }
  return texts;
}

std::vector<std::string> SshRenameSource::files_containing(const std::vector<std::string>& words) {
  const auto command = word_search_command(words);
  if (!command || first_error_) return {};
  auto out = run(*command);
  if (!out) return {};
  auto paths = decode_remote_dump(*out);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::optional<std::string> SshRenameSource::read_text(const std::string& path) {
  if (auto it = text_cache_.find(path); it != text_cache_.end()) return it->second;
  if (first_error_) return std::nullopt;
  auto out = run("printf '%s\\n' " + quote(path) + " | " + std::string(kRemoteDumpScript));
  if (!out) return std::nullopt;
  decode_remote_dump(*out);
  if (auto it = text_cache_.find(path); it != text_cache_.end()) return it->second;
  text_cache_[path] = std::nullopt;
  return std::nullopt;
}

std::optional<std::string> SshRenameSource::find_upwards(const std::string& start, std::string_view name) {
  if (first_error_) return std::nullopt;
  auto out = run("d=" + quote(start) + "; n=0; while [ $n -lt 12 ]; do if [ -f \"$d\"/" + quote(name) +
                 " ]; then printf '%s\\n' \"$d\"; exit 0; fi; [ \"$d\" = / ] && exit 1; d=$(dirname \"$d\"); "
                 "n=$((n+1)); done; exit 1");
  if (!out) return std::nullopt;
  if (out->empty()) return std::nullopt;
  std::string text = base::utf8_lossy(*out);
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.pop_back();
  if (text.empty()) return std::string("/");
  return text;
}

std::string SshRenameSource::join_path(std::string_view base, std::string_view relative) const {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return std::string(base) + "/" + std::string(relative);
}

std::optional<std::string> SshRenameSource::parent_path(std::string_view path) const {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

}  // namespace core::rename
