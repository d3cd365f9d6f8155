// Following the session logs Codex writes: a raw recursive inotify watch on its sessions
// folder (each creation and write with its full path, folders made later too) and the
// follower that sends every new complete line of the logs this editor's sessions write.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/agent_cli.h"
#include "base/io_error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace app::agent_cli {

using Json = nlohmann::ordered_json;
using base::UniqueFd;

namespace {

// Folders report through the same mask as files, with IN_ISDIR set, and that is how run() hears of
// a folder made or moved in below a watched one. IN_MOVED_TO also covers a log written elsewhere
// and renamed into place.
constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

// Reports the paths created or written below a root, on a thread of its own, until freed.
class RawWatch {
 public:
  using Handler = std::function<void(const std::vector<std::string>& paths)>;

  // The object lives on the heap from the start because the thread keeps a raw pointer to it, so
  // its address must not change. An early error return frees it through the destructor, which
  // copes with a thread that was never started.
  static std::expected<std::unique_ptr<RawWatch>, std::string> create(const std::string& root, Handler handler) {
    std::unique_ptr<RawWatch> w(new RawWatch);
    w->handler_ = std::move(handler);
    w->inotify_ = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!w->inotify_) return std::unexpected(std::string(std::strerror(errno)));
    w->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!w->wake_) return std::unexpected(std::string(std::strerror(errno)));
    const int wd = ::inotify_add_watch(w->inotify_.get(), root.c_str(), kFolderMask | IN_ONLYDIR);
    if (wd < 0) return std::unexpected(root + ": " + std::strerror(errno));
    w->folders_[wd] = root;
    std::vector<std::string> ignored;
    // Files already there are not reported at the start. A later write to one of them still
    // arrives through its folder's watch.
    w->add_below(root, ignored);
    try {
      // Started last: from here on folders_ belongs to the thread and is used without a lock, so
      // the first walk must be over.
      w->thread_ = std::thread([raw = w.get()] { raw->run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    return w;
  }

  // The thread sleeps in poll without a timeout, so the write to wake_ is what ends it. The join
  // also waits for a handler call under way, which means a handler must not free its own watch:
  // the thread would be joining itself.
  ~RawWatch() {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

 private:
  RawWatch() = default;

  // Watches every folder below `dir`; files found there go to `found` (made before their
  // folder was watched, they would be missed otherwise).
  void add_below(const std::string& dir, std::vector<std::string>& found) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> subfolders;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + std::string(name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) subfolders.push_back(path);
      else found.push_back(path);
    }
    ::closedir(d);
    // The recursion waits until the listing is closed, so a deep tree holds one open folder at a
    // time.
    for (const auto& sub : subfolders) {
      // The watch is set before the folder is listed. A file made between the two steps may be
      // reported twice, but is not lost. A folder found both by listing and by its creation event
      // gets the same descriptor back, so folders_ keeps one entry for it.
      const int wd = ::inotify_add_watch(inotify_.get(), sub.c_str(), kFolderMask | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd < 0) continue;
      folders_[wd] = sub;
      add_below(sub, found);
    }
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "codex-follow");
    // Aligned because the events are read in place through a cast.
    alignas(inotify_event) char buf[65536];
    for (;;) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the events are read, so a watch being freed drops what is still queued
      // instead of handling it first.
      if (fds[1].revents) return;
      const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      std::vector<std::string> paths;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        // Each event is followed by ev->len bytes of name, padding included. A 16-byte header with
        // a len of 16 moves `at` on by 32, however short the name is; the name itself ends at its
        // first zero byte.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        // The kernel sends this once a watch is gone, for instance because its folder was deleted.
        // The entry goes too, so the map does not keep a dead descriptor.
        if (ev->mask & IN_IGNORED) {
          folders_.erase(ev->wd);
          continue;
        }
        auto folder = folders_.find(ev->wd);
        // An event without a name concerns the watched folder itself, not something in it.
        if (folder == folders_.end() || ev->len == 0) continue;
        const std::string path = folder->second + "/" + ev->name;
        if (ev->mask & IN_ISDIR) {
          if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
            const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kFolderMask | IN_ONLYDIR | IN_DONT_FOLLOW);
            if (wd >= 0) {
              folders_[wd] = path;
              add_below(path, paths);
            }
          }
          continue;
        }
        // Only neighbouring repeats are merged: writes to A, A, B, A are passed on as A, B, A. The
        // follower can take repeats, since it reads on from a stored offset.
        if (paths.empty() || paths.back() != path) paths.push_back(path);
      }
      if (!paths.empty()) handler_(paths);
    }
  }

  Handler handler_;
  UniqueFd inotify_;
  UniqueFd wake_;
  std::map<int, std::string> folders_;  // only the watch's thread uses it once started
  std::thread thread_;
};

// A log leaves Undecided once, in classify(). Followed can still turn into Ignored when a record
// is too long; nothing leads out of Ignored.
enum class LogState { Undecided, Followed, Ignored };

// `offset` is the byte after the last newline handed on, so a half-written line is read again from
// its start at the next event.
struct FollowedLog {
  std::string thread;
  uint64_t offset = 0;
  LogState state = LogState::Undecided;
};

// Strictly earlier: a log made at the very moment of the start does not count as old.
bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

std::string trim_space(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A missing member and one that is not a string both give the empty text. The contains() check
// comes first because at() throws on a missing path.
std::string text_at(const nlohmann::json& j, const char* pointer) {
  const nlohmann::json::json_pointer p(pointer);
  if (!j.contains(p)) return {};
  const auto& v = j.at(p);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The longest record of a log that is followed; a log with a longer one is followed no further.
constexpr size_t kMaxRecord = 16u << 20;

// The bytes from `offset` to the end, at most `max`; none when the file cannot be read there.
std::optional<std::string> read_from(int fd, uint64_t offset, size_t max) {
  std::string out;
  char buf[65536];
  while (out.size() < max) {
    // A short read is not taken for the end; the loop goes on from offset + out.size() until `max`
    // bytes are there or pread returns 0.
    const ssize_t n = ::pread(fd, buf, std::min(sizeof buf, max - out.size()), static_cast<off_t>(offset + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

// Turns changed paths into channel messages. The watch's thread calls handle(), which opens the
// log, lets classify() decide once whether it belongs to this editor and is new enough, and then
// has send_new_lines() send what was added since the last event. No file stays open between
// events.
class CodexFollower {
 public:
  CodexFollower(framework::Channel events, struct timespec start) : events_(std::move(events)), start_(start) {}
  ~CodexFollower() { watch_.reset(); }

  // The handler holds a plain `this`, so the follower must stay at its address for as long as
  // watch_ exists.
  std::expected<void, std::string> watch(const std::string& sessions) {
    auto w = RawWatch::create(sessions, [this](const std::vector<std::string>& paths) { handle(paths); });
    if (!w) return std::unexpected(w.error());
    watch_ = std::move(*w);
    return {};
  }

 private:
  void handle(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      const std::string name = path.substr(path.rfind('/') + 1);
      if (!base::is_valid_utf8(name) || !name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
      std::lock_guard lock(mutex_);
      // Makes the entry on first sight. If the open or the file check below fails, it stays
      // Undecided and the next event tries again.
      FollowedLog& log = logs_[path];
      if (log.state == LogState::Ignored) continue;
      // O_NONBLOCK keeps the open from hanging on a FIFO with a matching name; the S_ISREG check
      // then turns it away.
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (!fd) continue;
      struct stat st;
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (log.state == LogState::Undecided && !classify(fd.get(), log)) continue;
      if (log.state == LogState::Followed) send_new_lines(fd.get(), log);
    }
  }

  // False while the log has no first line yet.
  bool classify(int fd, FollowedLog& log) {
    // Old until shown otherwise: when the file system gives neither a creation nor a modification
    // time, the log is ignored. The modification time serves only where the creation time is not
    // recorded.
    bool old = true;
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
      struct timespec made{};
      bool known = false;
      if (sx.stx_mask & STATX_BTIME) {
        made = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
        known = true;
      } else if (sx.stx_mask & STATX_MTIME) {
        made = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
        known = true;
      }
      old = !known || before(made, start_);
    }
    std::string first;
    char buf[8192];
    bool whole = false;
    for (;;) {
      const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(first.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::string_view got(buf, static_cast<size_t>(n));
      const size_t nl = got.find('\n');
      first.append(got.substr(0, nl == std::string_view::npos ? got.size() : nl + 1));
      if (nl != std::string_view::npos) {
        whole = true;
        break;
      }
      // No newline within the record limit: the log is ruled out for good, and true tells the
      // caller that the decision is made.
      if (first.size() > kMaxRecord) {
        log.state = LogState::Ignored;
        return true;
      }
    }
    // Text cut in the middle of a multi-byte character is not valid UTF-8 yet, so the log stays
    // undecided until a later event.
    if (first.empty() || !base::is_valid_utf8(first)) return false;
    auto record = nlohmann::json::parse(first, nullptr, false);
    // A first record still being written waits for the rest rather than ruling the log out.
    if (record.is_discarded() && !whole) return false;
    log.thread = record.is_discarded() ? std::string() : text_at(record, "/payload/id");
    // Back to the start, so that the first record, read here only to decide, is sent as well.
    log.offset = 0;
    const bool ours = !record.is_discarded() && text_at(record, "/payload/originator") == "kiv-code";
    log.state = !old && ours ? LogState::Followed : LogState::Ignored;
    return true;
  }

  void send_new_lines(int fd, FollowedLog& log) {
    for (;;) {
      // One byte more than the limit tells a record of exactly kMaxRecord bytes, which may still
      // get its newline, from one that is too long.
      auto rest = read_from(fd, log.offset, kMaxRecord + 1);
      if (!rest) return;
      const size_t last = rest->rfind('\n');
      if (last == std::string::npos) {
        // A record longer than any the page takes: the log is left, not held in memory.
        if (rest->size() > kMaxRecord) log.state = LogState::Ignored;
        return;
      }
      // For "a\nbc\nd" read at offset 0, `last` is 4: "a\nbc" is sent, the offset becomes 5, and
      // "d" waits for its newline. The offset moves whether or not the channel takes the lines, so
      // none is sent twice.
      log.offset += last + 1;
      send_lines(log, std::string_view(*rest).substr(0, last));
      // A read that stayed under its maximum reached the end of the file; a full one may have left
      // more behind, so the loop goes round again.
      if (rest->size() <= kMaxRecord) return;
    }
  }

  // `whole` comes without its last newline, so the piece after the final '\n' found here is a
  // complete line too. Blank lines are not sent.
  void send_lines(const FollowedLog& log, std::string_view whole) {
    const std::string text = base::utf8_lossy(whole);
    std::string_view all(text);
    for (;;) {
      const size_t nl = all.find('\n');
      std::string_view line = all.substr(0, nl);
      if (line.ends_with('\r')) line.remove_suffix(1);
      std::string trimmed = trim_space(line);
      if (!trimmed.empty()) {
        Json m;
        m["thread"] = log.thread;
        m["line"] = std::move(trimmed);
        (void)events_.send(m);
      }
      if (nl == std::string_view::npos) break;
      all.remove_prefix(nl + 1);
    }
  }

  framework::Channel events_;
  const struct timespec start_;
  std::mutex mutex_;
  // Keyed by full path. Entries are kept for the follower's life, so an ignored log is not opened
  // again.
  std::map<std::string, FollowedLog> logs_;
  std::unique_ptr<RawWatch> watch_;  // last: it ends before what its handler uses
};

// The new follower is already watching before the old one is dropped, so an error on the way
// leaves the earlier follow running.
Result codex_follow(CommandContext& c, CodexFollow& follow) {
  auto events = c.args.channel("events");
  if (!events) return std::unexpected(events.error());
  const char* home = std::getenv("HOME");
  if (!home) return std::unexpected(CommandError::with_text("agent.cli", "No home folder."));
  const char* codex_home = std::getenv("CODEX_HOME");
  const std::string folder = codex_home ? std::string(codex_home) : std::string(home) + "/.codex";
  const std::string sessions = folder + "/sessions";
  std::error_code ec;
  // The watch needs an existing folder, and Codex may not have made it yet. One that is already
  // there is no error.
  std::filesystem::create_directories(sessions, ec);
  if (ec) return std::unexpected(io_error_to_command_error(ec));
  // Taken before the watch is set up, so a log made in between counts as new. It is wall-clock
  // time because it is compared with file times.
  struct timespec start{};
  ::clock_gettime(CLOCK_REALTIME, &start);
  auto follower = std::make_shared<CodexFollower>(*events, start);
  if (auto watching = follower->watch(sessions); !watching)
    return std::unexpected(CommandError::with_text("agent.cli", watching.error()));
  std::shared_ptr<CodexFollower> old;
  {
    std::lock_guard lock(follow.mutex);
    old = std::move(follow.follower);
    follow.follower = std::move(follower);
    // The old watch ends here, inside the lock: one follow at a time.
    old.reset();
  }
  return null_result();
}

// Freeing the follower joins its watch thread, so a batch of lines being sent is finished first.
// Without a follow under way this does nothing.
Result codex_unfollow(CommandContext&, CodexFollow& follow) {
  std::lock_guard lock(follow.mutex);
  follow.follower.reset();
  return null_result();
}

}  // namespace app::agent_cli
