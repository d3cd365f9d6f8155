/*
 * Walks folder trees with several threads that share one stack of folders still to read. Building
 * a walker turns the masks into rules and gives the roots their mask prefixes and outer ignore
 * chains; running it stacks the roots and starts the workers, with one visitor per worker. A
 * worker takes a folder, filters its entries, shows the remaining ones to its visitor and stacks
 * the subfolders for whichever worker is free. The walk ends when the stack is empty and no worker
 * is busy, or when a visitor answers Quit.
 */
#include "core/project/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/command_error.h"

namespace core::project {

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

EntryType type_of_mode(mode_t m) {
  if (S_ISDIR(m)) return EntryType::Dir;
  if (S_ISREG(m)) return EntryType::File;
  if (S_ISLNK(m)) return EntryType::Symlink;
  return EntryType::Other;
}

EntryType type_of_dirent(unsigned char t) {
  switch (t) {
    case DT_DIR: return EntryType::Dir;
    case DT_REG: return EntryType::File;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// A folder, or a root of any type, waiting to be handled. node is the ignore chain from outside
// this folder; read_dir puts the folder's own files in front of it.
struct Work {
  std::string path;
  std::string rel;  // below the root; empty for the root
  std::size_t depth = 0;
  std::size_t root = 0;
  std::shared_ptr<const IgnoreNode> node;
  bool is_root = false;
};

// The state the workers of one run share. mutex_ guards stack_ and active_. The constructor's
// arguments are kept by reference or pointer, so they must outlive the workers.
class WalkRun {
 public:
  WalkRun(const std::vector<std::string>& mask_prefixes, const WalkSettings& settings, const IgnoreRules* masks,
          std::atomic<bool>& quit)
      : prefixes_(mask_prefixes), settings_(settings), masks_(masks), quit_(quit) {}

  void push(Work w) {
    {
      std::lock_guard lock(mutex_);
      stack_.push_back(std::move(w));
    }
    cv_.notify_one();
  }

  void worker(WalkVisitor& visitor) {
    for (;;) {
      Work w;
      {
        std::unique_lock lock(mutex_);
        // An empty stack alone does not end the walk, because a busy worker may still push
        // subfolders. With active_ at 0 as well, no more work can come.
        cv_.wait(lock, [&] { return !stack_.empty() || active_ == 0 || quit_.load(); });
        if (quit_.load() || stack_.empty()) {
          // Waking the others under the mutex also reaches a worker that tested the flag just
          // before quit() set it and was not yet waiting when quit() notified.
          cv_.notify_all();
          return;
        }
        w = std::move(stack_.back());
        stack_.pop_back();
        // Counted under the same lock as the pop. Otherwise another worker could see an empty
        // stack with nobody active and leave while this folder still has subfolders to push.
        ++active_;
      }
      if (w.is_root) root(visitor, w);
      else read_dir(visitor, w);
      {
        std::lock_guard lock(mutex_);
        --active_;
        if (active_ == 0 && stack_.empty()) cv_.notify_all();
      }
    }
  }

 private:
  void quit() {
    quit_.store(true);
    cv_.notify_all();
  }

  // Follows links, so a root that is a link to a folder is walked, unlike links met further down.
  // The root itself passes no mask or filter before it is visited.
  void root(WalkVisitor& visitor, Work& w) {
    struct stat st;
    if (::stat(w.path.c_str(), &st) != 0) {
      const int err = errno;
      if (visitor.error({w.path, os_error_text(err)}) == WalkState::Quit) quit();
      return;
    }
    const EntryType type = type_of_mode(st.st_mode);
    // The name is the whole path and the descriptor AT_FDCWD, so opening the name relative to the
    // descriptor works for roots as it does for entries below them.
    WalkEntry e{w.path, w.path, type, 0, AT_FDCWD};
    const WalkState s = visitor.visit(e);
    if (s == WalkState::Quit) return quit();
    if (s == WalkState::Skip || type != EntryType::Dir) return;
    read_dir(visitor, w);
  }

  void read_dir(WalkVisitor& visitor, Work& w) {
    const int fd = ::open(w.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (visitor.error({w.path, os_error_text(err)}) == WalkState::Quit) quit();
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int err = errno;
      ::close(fd);
      if (visitor.error({w.path, os_error_text(err)}) == WalkState::Quit) quit();
      return;
    }
    struct Item {
      std::string name;
      EntryType type;
    };
    std::vector<Item> items;
    bool has_gitignore = false, has_git = false;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart.
      // Names read before a failure are still handled below.
      errno = 0;
      struct dirent* d = ::readdir(dir);
      if (!d) {
        if (errno != 0) {
          const int err = errno;
          if (visitor.error({w.path, os_error_text(err)}) == WalkState::Quit) quit();
        }
        break;
      }
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      if (n[0] == '.' && n[1] == 'g' && n[2] == 'i' && n[3] == 't') {
        if (n[4] == 0) has_git = true;
        else if (std::string_view(n) == ".gitignore") has_gitignore = true;
      }
      items.push_back({n, type_of_dirent(d->d_type)});
    }

    std::shared_ptr<const IgnoreNode> node = w.node;
    if (settings_.filters.use_gitignore && (has_gitignore || has_git)) {
      auto next = std::make_shared<IgnoreNode>();
      // A repository below the root starts a chain of its own, free of the outer rules. At depth 0
      // the given chain can stay, since ignore_chain_above gives none for a root that holds
      // ".git".
      next->parent = (has_git && w.depth > 0) ? nullptr : w.node;
      // For the folder "src/lib" this is 8, which drops "src/lib/" from the paths of its entries.
      const size_t strip = w.rel.empty() ? 0 : w.rel.size() + 1;
      if (has_gitignore) {
        auto rules = read_ignore_file(join(w.path, ".gitignore"));
        if (!rules) {
          if (visitor.error({join(w.path, ".gitignore"), rules.error()}) == WalkState::Quit) quit();
        } else if (!rules->empty()) {
          next->files.push_back({std::move(*rules), strip, {}});
        }
      }
      if (has_git) {
        if (auto ex = info_exclude_path(w.path)) {
          auto rules = read_ignore_file(*ex);
          if (!rules) {
            if (visitor.error({ex->string(), rules.error()}) == WalkState::Quit) quit();
          } else if (!rules->empty()) {
            next->files.push_back({std::move(*rules), strip, {}});
          }
        }
      }
      // The new node is also needed without files when it cuts off an outer chain. Otherwise the
      // folder goes on sharing its parent's node.
      if (!next->files.empty() || next->parent != w.node) node = std::move(next);
    }

    const PathFilters& filters = settings_.filters;
    std::string mask_rel;
    for (auto& item : items) {
      // Tested at each entry, so a Quit from another thread also stops a long folder midway.
      if (quit_.load(std::memory_order_relaxed)) break;
      EntryType type = item.type;
      struct stat st;
      bool have_stat = false;
      if (type == EntryType::Unknown) {
        if (::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = type_of_mode(st.st_mode);
          have_stat = true;
        }
      }
      const bool is_dir = type == EntryType::Dir;
      std::string rel = w.rel.empty() ? item.name : w.rel + "/" + item.name;

      bool admitted = false;
      if (masks_) {
        const std::string& prefix = prefixes_[w.root];
        std::string_view mrel = rel;
        if (!prefix.empty()) {
          mask_rel.assign(prefix);
          mask_rel.append(rel);
          mrel = mask_rel;
        }
        // A plain mask line is an inclusion, a negated one an exclusion.
        const IgnoreMatch m = masks_->match(mrel, is_dir);
        if (m == IgnoreMatch::Whitelist) continue;
        // A file or folder named by a mask skips the hidden and ignore tests below. With plain
        // masks present, other files are dropped, but other folders go on, because matching files
        // may lie inside them: "*.cpp" must still reach "src/a.cpp" through "src".
        if (m == IgnoreMatch::Ignore) admitted = true;
        else if (masks_->has_plain() && !is_dir) continue;
      }
      if (!admitted) {
        if (!filters.show_hidden && item.name[0] == '.') continue;
        if (node && node->match(rel, item.name, is_dir) == IgnoreMatch::Ignore) continue;
      }
      if (settings_.max_file_size && !is_dir) {
        // Reuses the result fetched for an unknown type. A link is measured by its own size, and
        // an entry that cannot be examined is kept.
        if (!have_stat && ::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) have_stat = true;
        if (have_stat && static_cast<std::uint64_t>(st.st_size) > *settings_.max_file_size) continue;
      }
      if (!accept_walk_entry(filters, item.name, type)) continue;

      std::string path = join(w.path, item.name);
      WalkEntry e{path, item.name, type, w.depth + 1, fd};
      const WalkState s = visitor.visit(e);
      if (s == WalkState::Quit) {
        quit();
        break;
      }
      // is_dir comes from the entry's own type, so links to folders are visited but not entered,
      // and a link cycle cannot trap the walk.
      if (s == WalkState::Skip || !is_dir) continue;
      push(Work{std::move(path), std::move(rel), w.depth + 1, w.root, node, false});
    }
    ::closedir(dir);
  }

  const std::vector<std::string>& prefixes_;
  const WalkSettings& settings_;
  const IgnoreRules* masks_;
  std::atomic<bool>& quit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Work> stack_;
  int active_ = 0;
};

// "./a/b/" -> "a/b"; "/" stays.
std::string normal_root_text(std::string_view root) {
  while (root.starts_with("./")) root.remove_prefix(2);
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return std::string(root);
}

}  // namespace

// hardware_concurrency may return 0 when the number is unknown. The result stays within 1 to 12,
// so there is at least one worker.
unsigned walk_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > 12 ? 12 : n;
}

std::vector<std::string> mask_globs(const std::vector<std::string>& masks) {
  std::vector<std::string> out;
  for (const auto& raw : masks) {
    std::string_view m = trim(raw);
    if (m.empty()) continue;
    bool exclusion = false;
    if (m[0] == '-' || m[0] == '!') {
      exclusion = true;
      m.remove_prefix(1);
    }
    while (!m.empty() && m.back() == '/') m.remove_suffix(1);
    std::string glob = (m.find('/') != std::string_view::npos || m.find('*') != std::string_view::npos)
                           ? std::string(m)
                           : "**/" + std::string(m);
    if (exclusion) {
      out.push_back("!" + glob);
      out.push_back("!" + glob + "/**");
    } else {
      out.push_back(std::move(glob));
    }
  }
  return out;
}

FileWalker build_file_walker(const std::vector<std::string>& roots, WalkSettings settings) {
  FileWalker w;
  w.threads_ = walk_thread_count();
  // Masks are read relative to the first root; the prefixes below express the other roots in the
  // same terms.
  const std::string first = roots.empty() ? std::string() : normal_root_text(roots[0]);
  for (const auto& r : roots) {
    FileWalker::Root root;
    root.path = r;
    const std::string norm = normal_root_text(r);
    if (norm == first) {
      root.mask_prefix.clear();
    } else if (!first.empty() && norm.starts_with(first + (first.back() == '/' ? "" : "/"))) {
      // With the first root "/p", the root "/p/lib" gets "lib/", so its "a.c" is matched as
      // "lib/a.c". The slash in the test keeps "/pq" from counting as below "/p".
      root.mask_prefix = norm.substr(first.size() + (first.back() == '/' ? 0 : 1)) + "/";
    } else {
      std::string_view n = norm;
      while (n.starts_with("/")) n.remove_prefix(1);
      // A root outside the first one is matched by its own path without the leading slashes:
      // "/other/x" gives "other/x/".
      root.mask_prefix = n.empty() ? std::string() : std::string(n) + "/";
    }
    if (settings.filters.use_gitignore) root.above = ignore_chain_above(r);
    w.roots_.push_back(std::move(root));
  }
  auto globs = mask_globs(settings.masks);
  if (!globs.empty()) {
    auto rules = IgnoreRules::from_lines(globs);
    if (!rules.empty()) w.masks_ = std::make_shared<const IgnoreRules>(std::move(rules));
  }
  // Moved last, because the filters and masks are still read from settings above.
  w.settings_ = std::make_shared<const WalkSettings>(std::move(settings));
  return w;
}

void FileWalker::run(const VisitorFactory& factory) const {
  std::atomic<bool> quit{false};
  std::vector<std::string> prefixes;
  for (const auto& r : roots_) prefixes.push_back(r.mask_prefix);
  // walk refers to prefixes and quit on this stack frame, so the threads must be joined before run
  // returns. The roots are pushed before a worker starts, since a worker that finds an empty stack
  // and nobody active leaves at once.
  WalkRun walk(prefixes, *settings_, masks_.get(), quit);
  // Roots go on the stack last first, so the first root is taken first.
  for (size_t i = roots_.size(); i-- > 0;)
    walk.push(Work{roots_[i].path, {}, 0, i, roots_[i].above, true});
  std::vector<std::unique_ptr<WalkVisitor>> visitors;
  // The factory is called on the calling thread alone, and visitor i is then used by worker i
  // alone, so a visitor needs no lock for its own state.
  for (unsigned i = 0; i < threads_; ++i) visitors.push_back(factory());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < threads_; ++i) threads.emplace_back([&, i] { walk.worker(*visitors[i]); });
  // The calling thread works as worker 0, which is why the thread loop starts at 1.
  walk.worker(*visitors[0]);
  for (auto& t : threads) t.join();
}

}  // namespace core::project
