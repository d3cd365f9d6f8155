/*
 * Turns inotify events into debounced batches for one handler. An event thread blocks in poll,
 * reads raw events, maps each watch descriptor back to a path and appends the results to a queue;
 * a second thread wakes at each tick, takes the entries that are old enough, drops repeats and
 * calls the handler. Both work on one State: watch_mutex guards the descriptor table and the
 * roots, queue_mutex guards the queue and the errors, and no code here holds both at once. The
 * destructor joins the event thread, while the debounce thread keeps State alive through its own
 * shared pointer until it sees the stop flag.
 */
#include "core/watch/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/command_error.h"

namespace core::watch {

namespace {

using Clock = std::chrono::steady_clock;

// IN_EXCL_UNLINK silences files that are already unlinked but still open, which would otherwise go
// on reporting under a name that is gone.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Gives watch and unwatch the same key for different spellings: from /home, "sub/../x/" becomes
// "/home/x". The work is lexical, so symbolic links in the path are not resolved.
std::string normal_path(const std::string& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string join(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// The character after the prefix must be a slash, so "/a/b/c" is under "/a/b" but "/a/bc" is not.
// "/" is a special case because it already ends in the slash.
bool under(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && (dir == "/" || path[dir.size()] == '/'));
}

}  // namespace

struct DebouncedWatcher::State {
  DebounceSettings settings;
  BatchHandler handler;
  int ifd = -1;
  int wake = -1;

  std::mutex watch_mutex;
  struct Dir {
    std::string path;
    std::set<std::string> roots;
  };
  // Keyed by watch descriptor. Each entry holds the folder's current path and every watched root
  // that reaches it; unwatch drops the entry once that set is empty.
  std::unordered_map<int, Dir> dirs;
  std::set<std::string> roots;

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  // Oldest entry first. Only the event thread appends, with steady-clock stamps, so the debounce
  // loop can stop at the first entry that is too young.
  std::deque<std::pair<Clock::time_point, WatchEvent>> queue;
  std::vector<std::string> errors;
  std::atomic<bool> stop{false};
  std::thread events_thread;

  // Runs when the last owner lets go, which also covers a create that fails after opening only the
  // first descriptor.
  ~State() {
    if (ifd >= 0) ::close(ifd);
    if (wake >= 0) ::close(wake);
  }

  // Watches `top` and the folders below it for `root`; the paths of entries found below a
  // folder created while watching go to `found`. Called with watch_mutex held.
  bool add_tree(const std::string& root, const std::string& top, std::vector<std::string>* found, std::string* error) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      struct stat st;
      // A root may be a plain file, so IN_ONLYDIR is added only for folders; it makes the call
      // fail if the folder has been replaced by something else since the stat.
      const bool is_dir = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      const int wd = ::inotify_add_watch(ifd, dir.c_str(), kMask | (is_dir ? IN_ONLYDIR : 0));
      // Only a failure on `top` itself is reported. Folders further down may vanish or be
      // unreadable, and are skipped.
      if (wd < 0) {
        if (first && error) *error = os_error_text(errno);
        if (first) return false;
        continue;
      }
      first = false;
      // The kernel returns the same descriptor for an inode that is already watched, so
      // overlapping roots share one entry and merely add to its root set.
      Dir& d = dirs[wd];
      d.path = dir;
      d.roots.insert(root);
      if (!is_dir) continue;
      // The listing comes after the watch is set: an entry created in between is seen by the
      // listing, by an event or by both. Listing first would leave a gap in which it could be
      // missed.
      DIR* h = ::opendir(dir.c_str());
      if (!h) continue;
      while (struct dirent* e = ::readdir(h)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string child = join(dir, n);
        bool child_dir = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type. lstat is used so that a link to a folder is not
        // descended into.
        if (e->d_type == DT_UNKNOWN) {
          struct stat cs;
          child_dir = ::lstat(child.c_str(), &cs) == 0 && S_ISDIR(cs.st_mode);
        }
        if (found) found->push_back(child);
        if (child_dir) stack.push_back(std::move(child));
      }
      ::closedir(h);
    }
    return true;
  }

  // Erasing the entries here means the IN_IGNORED events that follow the removals find no entry
  // and are passed over.
  void forget_below(const std::string& path) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (under(it->second.path, path)) {
        ::inotify_rm_watch(ifd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Watches follow the inode, so after a move only the stored paths are stale. Moving "/r/a" to
  // "/r/b" turns "/r/a/c" into "/r/b" plus "/c".
  void rename_below(const std::string& from, const std::string& to) {
    for (auto& [wd, d] : dirs)
      if (under(d.path, from)) d.path = to + d.path.substr(from.size());
  }

  void enqueue(std::vector<WatchEvent> events) {
    if (events.empty()) return;
    const auto now = Clock::now();
    std::lock_guard lock(queue_mutex);
    for (auto& e : events) queue.emplace_back(now, std::move(e));
  }

  void read_events() {
    // The buffer is aligned because the records are read in place through a struct pointer.
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(ifd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
          std::lock_guard lock(queue_mutex);
          errors.push_back(os_error_text(errno));
        }
        return;
      }
      if (n == 0) return;
      std::vector<WatchEvent> out;
      {
        std::lock_guard lock(watch_mutex);
        struct Moved {
          std::string path;
          bool dir;
        };
        // Pairs the two halves of a move by cookie. The map lives for one read, so a half whose
        // partner is not in the same buffer is reported as a Remove or a Create.
        std::map<uint32_t, Moved> moved;
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
          // Records vary in length: a 16-byte header with a name field of 16 bytes advances the
          // offset by 32.
          off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
          if (ev->mask & IN_Q_OVERFLOW) {
            out.push_back({WatchEvent::Kind::Rescan, {roots.begin(), roots.end()}});
            continue;
          }
          auto it = dirs.find(ev->wd);
          if (it == dirs.end()) continue;
          // The kernel has dropped this watch, so its descriptor must not keep resolving to the
          // old path.
          if (ev->mask & IN_IGNORED) {
            dirs.erase(it);
            continue;
          }
          const std::string dir = it->second.path;
          const std::string path = join(dir, ev->len ? std::string_view(ev->name) : std::string_view());
          const bool is_dir = ev->mask & IN_ISDIR;
          if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Only a root's own removal: for other folders their parent reports it.
            if (roots.count(dir)) out.push_back({WatchEvent::Kind::Remove, {dir}});
            continue;
          }
          if (ev->mask & IN_CREATE) {
            out.push_back({WatchEvent::Kind::Create, {path}});
            if (is_dir) {
              std::vector<std::string> found;
              // Entries made before the new folder's watch existed raise no event, so the walk
              // collects them. The root set is copied because add_tree inserts into `dirs`, and a
              // rehash would invalidate `it`. With several roots the same paths are found
              // repeatedly, hence the sort and unique.
              for (const auto& r : std::set<std::string>(it->second.roots)) add_tree(r, path, &found, nullptr);
              std::sort(found.begin(), found.end());
              found.erase(std::unique(found.begin(), found.end()), found.end());
              for (auto& f : found) out.push_back({WatchEvent::Kind::Create, {std::move(f)}});
            }
          }
          if (ev->mask & IN_MOVED_FROM) moved[ev->cookie] = {path, is_dir};
          if (ev->mask & IN_MOVED_TO) {
            auto from = moved.find(ev->cookie);
            if (from != moved.end()) {
              out.push_back({WatchEvent::Kind::Rename, {from->second.path, path}});
              // Done at once, so that later events in this same buffer already resolve to the new
              // path.
              if (is_dir) rename_below(from->second.path, path);
              moved.erase(from);
            } else {
              out.push_back({WatchEvent::Kind::Create, {path}});
              if (is_dir)
                for (const auto& r : std::set<std::string>(it->second.roots)) add_tree(r, path, nullptr, nullptr);
            }
          }
          if (ev->mask & IN_DELETE) out.push_back({WatchEvent::Kind::Remove, {path}});
          if (ev->mask & IN_MODIFY) out.push_back({WatchEvent::Kind::Modify, {path}});
          if (ev->mask & IN_ATTRIB) out.push_back({WatchEvent::Kind::Attrib, {path}});
          if (ev->mask & IN_CLOSE_WRITE) out.push_back({WatchEvent::Kind::CloseWrite, {path}});
        }
        // Moved out of every watched folder.
        for (auto& [cookie, m] : moved) {
          out.push_back({WatchEvent::Kind::Remove, {m.path}});
          if (m.dir) forget_below(m.path);
        }
      }
      enqueue(std::move(out));
    }
  }

  void event_loop() {
    // The second descriptor exists to end the endless poll; it is never read, so it stays readable
    // once written.
    struct pollfd fds[2] = {{ifd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stop.load()) {
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(queue_mutex);
        errors.push_back(os_error_text(errno));
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) read_events();
    }
  }

  static void debounce_loop(std::shared_ptr<State> s) {
    for (;;) {
      std::vector<WatchEvent> batch;
      std::vector<std::string> errs;
      {
        std::unique_lock lock(s->queue_mutex);
        // New events do not notify; the tick alone drives delivery. With the defaults of 250 ms
        // and 62.5 ms, an event normally goes out about 250 to 313 ms after it was queued.
        s->queue_cv.wait_for(lock, s->settings.tick, [&] { return s->stop.load(); });
        if (s->stop.load()) return;
        const auto ripe = Clock::now() - s->settings.timeout;
        while (!s->queue.empty() && s->queue.front().first <= ripe) {
          batch.push_back(std::move(s->queue.front().second));
          s->queue.pop_front();
        }
        errs.swap(s->errors);
      }
      // The handler is called with no lock held. Errors do not wait for the timeout and go out in
      // a call of their own, ahead of the batch.
      if (!errs.empty()) s->handler({}, errs);
      if (batch.empty()) continue;
      // Of several events of one kind for one path, the last one stays.
      std::vector<WatchEvent> kept;
      std::set<std::pair<int, std::vector<std::string>>> seen;
      // Walking backwards keeps the last of each kind and path list: Modify a, Create b, Modify a
      // becomes Create b, Modify a once the order is restored.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        if (seen.insert({static_cast<int>(it->kind), it->paths}).second) kept.push_back(std::move(*it));
      std::reverse(kept.begin(), kept.end());
      if (s->stop.load()) return;
      s->handler(kept, {});
    }
  }
};

std::expected<std::unique_ptr<DebouncedWatcher>, std::string> DebouncedWatcher::create(DebounceSettings settings,
                                                                                      BatchHandler handler) {
  auto state = std::make_shared<State>();
  state->settings = settings;
  state->handler = std::move(handler);
  state->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->ifd < 0) return std::unexpected(os_error_text(errno));
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return std::unexpected(os_error_text(errno));
  std::unique_ptr<DebouncedWatcher> w(new DebouncedWatcher());
  w->state_ = state;
  State* raw = state.get();
  // A raw pointer is enough here, since the destructor joins this thread before giving up its
  // reference to State.
  state->events_thread = std::thread([raw] { raw->event_loop(); });
  std::thread(&State::debounce_loop, state).detach();
  return w;
}

DebouncedWatcher::~DebouncedWatcher() {
  if (!state_) return;
  // The flag is set before the eventfd is written, and the join comes before the table is cleared,
  // so the event thread can no longer add entries.
  state_->stop.store(true);
  const uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
  if (state_->events_thread.joinable()) state_->events_thread.join();
  {
    std::lock_guard lock(state_->watch_mutex);
    for (const auto& [wd, d] : state_->dirs) ::inotify_rm_watch(state_->ifd, wd);
    state_->dirs.clear();
  }
  {
    std::lock_guard lock(state_->queue_mutex);
    state_->queue.clear();
  }
  state_->queue_cv.notify_all();
}

std::expected<void, std::string> DebouncedWatcher::watch(const std::string& root) {
  const std::string key = normal_path(root);
  std::lock_guard lock(state_->watch_mutex);
  std::string error;
  // The lock is held for the whole walk, so events from the new watches wait until their
  // descriptors are in the table. The root is recorded only on success.
  if (!state_->add_tree(key, key, nullptr, &error)) return std::unexpected(error);
  state_->roots.insert(key);
  return {};
}

std::expected<void, std::string> DebouncedWatcher::unwatch(const std::string& root) {
  const std::string key = normal_path(root);
  std::lock_guard lock(state_->watch_mutex);
  if (!state_->roots.erase(key)) return std::unexpected(std::string("not watched"));
  for (auto it = state_->dirs.begin(); it != state_->dirs.end();) {
    // With "/a" and "/a/b" both watched, dropping "/a" leaves the folders from "/a/b" downwards in
    // place.
    it->second.roots.erase(key);
    if (it->second.roots.empty()) {
      ::inotify_rm_watch(state_->ifd, it->first);
      it = state_->dirs.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

// A Rename contributes both parents: moving "/r/a/x" to "/r/b/x" yields "/r/a" and "/r/b". Paths
// are compared by component, so doubled slashes do not make two folders differ.
std::vector<std::string> changed_folders(const std::vector<WatchEvent>& events) {
  std::vector<std::string> out;
  auto add = [&](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    for (const auto& o : out)
      if (std::filesystem::path(o) == std::filesystem::path(p)) return;
    out.push_back(std::move(p));
  };
  for (const auto& e : events) {
    for (const auto& p : e.paths) {
      if (e.kind == WatchEvent::Kind::Rescan) {
        add(p);
        continue;
      }
      std::filesystem::path path(p);
      if (!path.has_relative_path()) continue;  // "/" has no parent
      std::filesystem::path parent = path.parent_path();
      // A bare relative name such as "x" has an empty parent.
      if (parent.empty()) continue;
      add(parent.string());
    }
  }
  return out;
}

}  // namespace core::watch
