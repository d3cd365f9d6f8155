/*
 * Builds the targets that the desktop opener is given and starts that opener detached. The target
 * functions check or assemble a string and launch nothing; a caller passes their result to
 * xdg_open. The start forks twice, and a pipe carries the errno of a failed exec back to the
 * caller.
 */
#include "app/files/xdg_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/files/paths.h"
#include "core/process/search_path.h"

namespace app::files {

namespace {

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool ascii_prefix_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<void, CommandError> xdg_open(const std::string& target) {
  auto program = core::process::find_program("xdg-open");
  if (!program) return std::unexpected(io_error_to_command_error(ENOENT));
  std::array<char*, 3> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};

  // Two forks: the program's parent exits at once, so the program is never our child
  // to reap. A close-on-exec pipe tells whether the exec itself worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(io_error_to_command_error(errno));
  pid_t middle = ::fork();
  if (middle < 0) {
    // Saved before the closes, which may overwrite errno.
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(io_error_to_command_error(err));
  }
  if (middle == 0) {
    pid_t child = ::fork();
    if (child == 0) {
      sigset_t none;
      // A blocked signal mask and ignored signals survive exec, so both are reset or the opener
      // would inherit them from us.
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::setsid();
      // Our own descriptors stay ours; the standard streams are shared.
      ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      ::execv(program->c_str(), argv.data());
    }
    // Reached by the middle process after its fork, and by the grandchild only when execv
    // returned, which means it failed.
    int err = errno;
    if (child < 0 || child == 0) {
      ssize_t ignored = ::write(report[1], &err, sizeof err);
      (void)ignored;
    }
    ::_exit(child < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  // The middle process exits right after its fork, so this wait is short; it leaves no zombie
  // behind.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    // Our own write end is closed by now, so the read ends when the other copies close. A
    // successful exec closes the last one and gives 0 bytes; a failed fork or exec gives one whole
    // int.
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(io_error_to_command_error(err));
  return {};
}

std::expected<std::string, CommandError> url_target(const std::string& url) {
  auto bad = [] { return std::unexpected(CommandError("io", "bad url")); };
  if (url.size() > 4096 || !(ascii_prefix_ci(url, "https://") || ascii_prefix_ci(url, "http://"))) return bad();
  std::string text = base::utf8_lossy(url);
  for (size_t i = 0; i < text.size();) {
    // Moves `i` past the code point it returns, which is why the loop has no step of its own.
    char32_t c = base::next_code_point(text, i);
    if (base::is_unicode_white_space(c) || c < 32 || c == '"' || (c >= 127 && c <= 159)) return bad();
  }
  return url;
}

std::expected<std::string, CommandError> site_target(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (char c : path) {
    // Without ":", "?" or "%", the path can add neither a query nor an escape to the address.
    if (!ascii_alnum(c) && c != '/' && c != '-' && c != '_' && c != '.' && c != '#')
      return std::unexpected(CommandError("io", "bad site path"));
  }
  return std::string(kSiteAddress) + std::string(path);
}

std::string contact_target(std::string_view version) {
  std::string out = "mailto:" + std::string(kContactAddress) + "?subject=Kiv%20Zova%20";
  // Other characters are dropped, not escaped, so "1.2.0+b&c" becomes "1.2.0bc" and cannot start
  // another mail field.
  for (char c : version) {
    if (ascii_alnum(c) || c == '-' || c == '.') out += c;
  }
  return out;
}

std::expected<std::string, CommandError> reveal_target(const std::string& path) {
  std::string folder = core::files::is_folder(path) ? path : base::parent(path).value_or(path);
  // A path below a file ("notes.sh/x") has that file as its parent: xdg-open would open
  // the file with its default program. Go up until the path can be a folder.
  for (;;) {
    struct stat st {};
    // ENOTDIR means that a component further up is a file. For "notes.sh/x/y" the walk tries
    // "notes.sh/x" (ENOTDIR), then "notes.sh" (a regular file), then the empty parent, which
    // becomes "." below. Other stat failures, such as a missing folder, end the walk with the
    // folder as it is.
    bool below_or_is_file = ::stat(folder.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno == ENOTDIR;
    if (folder.empty() || !below_or_is_file) break;
    auto up = base::parent(folder);
    // Stops at a path that has no parent or is its own, where the loop would otherwise never end.
    if (!up || *up == folder) break;
    folder = std::move(*up);
  }
  // The parent of a bare name is the current folder.
  if (folder.empty()) folder = ".";
  auto absolute = base::make_absolute(folder);
  if (!absolute) return core::io_failure(absolute.error());
  return absolute->native();
}

}  // namespace app::files
