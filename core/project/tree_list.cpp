/*
 * Lists one folder in steps: it reads the raw names, gathers the ignore rules that govern them,
 * then filters, examines and sorts the entries. The names are read to the end first because a
 * ".gitignore" or ".git" may turn up anywhere in the reading order. Sorting puts folders first and
 * compares names as decoded text, with numbers taken by value.
 */
#include "core/project/tree_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/project/ignore.h"
#include "core/strings.h"

namespace core::project {

namespace {

std::string lossy(std::string_view s) { return base::is_valid_utf8(s) ? std::string(s) : base::utf8_lossy(s); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::strong_ordering natural_compare(std::string_view a_raw, std::string_view b_raw) {
  // Decoding works on the repaired text. The raw views stay for the final tie, so names that
  // differ only in their invalid bytes still get an order.
  const std::string a = lossy(a_raw), b = lossy(b_raw);
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size() && j >= b.size()) return a_raw <=> b_raw;
    if (i >= a.size()) return std::strong_ordering::less;
    if (j >= b.size()) return std::strong_ordering::greater;
    if (ascii_digit(a[i]) && ascii_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && ascii_digit(a[ie])) ++ie;
      while (je < b.size() && ascii_digit(b[je])) ++je;
      std::string_view ra(a.data() + i, ie - i), rb(b.data() + j, je - j);
      while (!ra.empty() && ra[0] == '0') ra.remove_prefix(1);
      while (!rb.empty() && rb[0] == '0') rb.remove_prefix(1);
      // With the zeros gone the longer run is the larger number, so no run is too long to compare.
      // "file2" comes before "file10", and "a01" ties with "a1" until the bytes decide.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? std::strong_ordering::less : std::strong_ordering::greater;
      if (auto c = ra <=> rb; c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    const char32_t ca = base::next_code_point(a, i);
    const char32_t cb = base::next_code_point(b, j);
    if (ca == cb) continue;
    const std::u32string la = lower_full(ca), lb = lower_full(cb);
    if (auto c = la <=> lb; c != 0) return c;
  }
}

std::expected<std::vector<TreeEntry>, std::string> list_folder(const std::string& folder, const PathFilters& filters) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("not a folder"));
  std::vector<TreeEntry> out;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  // On success the stream owns fd, which the fstatat calls below still use, so closedir has to
  // wait until the entries are done.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  struct Raw {
    std::string name;
    unsigned char type;
  };
  std::vector<Raw> raw;
  bool has_gitignore = false, has_git = false;
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    if (n == ".gitignore") has_gitignore = true;
    if (n == ".git") has_git = true;
    raw.push_back({std::string(n), d->d_type});
  }

  IgnoreNode node;
  if (filters.use_gitignore) {
    node.parent = ignore_chain_above(folder);
    if (has_gitignore)
      if (auto r = read_ignore_file(folder + "/.gitignore"); r && !r->empty()) node.files.push_back({std::move(*r), 0, {}});
    if (has_git)
      if (auto ex = info_exclude_path(folder))
        if (auto r = read_ignore_file(*ex); r && !r->empty()) node.files.push_back({std::move(*r), 0, {}});
  }

  const std::string base = folder.back() == '/' ? folder : folder + "/";
  for (const auto& r : raw) {
    bool own_dir = r.type == DT_DIR;
    bool link = r.type == DT_LNK;
    struct stat lst;
    if (r.type == DT_UNKNOWN && ::fstatat(fd, r.name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0) {
      own_dir = S_ISDIR(lst.st_mode);
      link = S_ISLNK(lst.st_mode);
    }
    if (!filters.show_hidden && r.name[0] == '.') continue;
    // own_dir is false for a link to a folder, so a "build/" pattern does not hide a link named
    // "build". The exclusion lists further down go by the target's type instead.
    if (filters.use_gitignore && node.match(r.name, r.name, own_dir) == IgnoreMatch::Ignore) continue;

    TreeEntry e;
    e.name = lossy(r.name);
    e.path = base + r.name;
    e.symlink = link;
    struct stat m;
    bool have = ::fstatat(fd, r.name.c_str(), &m, 0) == 0;
    // A dangling link has no target to examine, so the link's own size and time are taken.
    if (!have) have = ::fstatat(fd, r.name.c_str(), &m, AT_SYMLINK_NOFOLLOW) == 0;
    if (have) {
      e.is_dir = S_ISDIR(m.st_mode);
      e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(m.st_size);
      // A negative time would wrap in the unsigned cast. 1 s and 500000000 ns give 1500.
      if (m.st_mtim.tv_sec >= 0)
        e.modified = static_cast<std::uint64_t>(m.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(m.st_mtim.tv_nsec) / 1000000;
    }
    if (glob_set_matches(e.is_dir ? filters.folder_excludes : filters.file_excludes, e.name)) continue;
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  // The names are already repaired here, so two entries can compare equal; the stable sort then
  // leaves them in reading order.
  std::stable_sort(out.begin(), out.end(), [](const TreeEntry& x, const TreeEntry& y) {
    if (x.is_dir != y.is_dir) return x.is_dir;
    return natural_compare(x.name, y.name) < 0;
  });
  return out;
}

}  // namespace core::project
