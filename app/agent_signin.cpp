// What the agents' own files say: Gemini CLI's sign-in method and account, the account
// Antigravity CLI signed in with last, and the newest Codex rate limits of one session.
// Read only; every missing or odd file reads as "nothing known".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent_cli.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace app::agent_cli {

using Json = nlohmann::ordered_json;

namespace {

// Agent files are small; anything larger is not one.
constexpr size_t kMaxAgentFile = 64u << 20;

// A regular file's bytes (links followed); none for anything else, a FIFO included.
std::optional<std::string> read_regular(const std::string& path, size_t cap = kMaxAgentFile) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the S_ISREG
  // check then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string out;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked after each piece, so the text outgrows the cap by at most one buffer before the file
    // is given up. A file over the cap gives nothing, not its first part.
    if (out.size() > cap) ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// A missing file, an unreadable one and broken JSON all give none; the parser is told not to
// throw.
std::optional<nlohmann::json> read_json(const std::string& path) {
  auto text = read_regular(path);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// A variable set to the empty text counts as not set.
bool set_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Entry names of a folder, none when it cannot be listed.
std::optional<std::vector<std::string>> names_in(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Full paths, sorted by name, greatest first.
std::vector<std::string> listed_descending(const std::string& dir) {
  // A folder that cannot be listed, or a plain file in its place, gives an empty list, so the
  // nested loops of codex_limits() simply pass over it.
  auto names = names_in(dir).value_or(std::vector<std::string>{});
  // Compared as text, which puts the newest first only for names of equal width: "10" comes before
  // "09", but "9" would come before "10".
  std::sort(names.begin(), names.end(), std::greater<>());
  for (auto& n : names) n = dir + "/" + n;
  return names;
}

// The result points into `j` and is good only while `j` lives. Null stands for a path that is not
// there, where at() would throw.
const nlohmann::json* at_pointer(const nlohmann::json& j, const char* pointer) {
  const nlohmann::json::json_pointer p(pointer);
  if (!j.contains(p)) return nullptr;
  return &j.at(p);
}

}  // namespace

// Asks in a fixed order: a key in the environment, the method named in the settings, then the mere
// presence of stored credentials. Null means that none of them was found.
Json gemini_sign_in() {
  // A key in the environment settles it before any file is read, so no account is given, even if
  // one is stored.
  if (set_nonempty("GEMINI_API_KEY") || set_nonempty("GOOGLE_API_KEY"))
    return Json{{"method", "API key"}, {"account", nullptr}};
  const char* home = std::getenv("HOME");
  if (!home) return nullptr;
  const std::string folder = std::string(home) + "/.gemini";
  std::string method;
  if (auto settings = read_json(folder + "/settings.json")) {
    // The flat "selectedAuthType" is looked at only when the nested member is missing. A nested
    // value that is not a string leaves the method empty without trying the flat one.
    if (const auto* at = at_pointer(*settings, "/security/auth/selectedType")) {
      if (at->is_string()) method = at->get<std::string>();
    } else if (settings->is_object()) {
      auto it = settings->find("selectedAuthType");
      if (it != settings->end() && it->is_string()) method = it->get<std::string>();
    }
  }
  // Stays null unless "active" holds a string, so a method can be reported without an account.
  Json account = nullptr;
  if (auto accounts = read_json(folder + "/google_accounts.json"); accounts && accounts->is_object()) {
    auto it = accounts->find("active");
    if (it != accounts->end() && it->is_string()) account = it->get<std::string>();
  }
  if (!method.empty()) return Json{{"method", method}, {"account", account}};
  struct stat st;
  // Only whether the credentials file exists counts here; its contents are not opened.
  if (::stat((folder + "/oauth_creds.json").c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return Json{{"method", "oauth-personal"}, {"account", account}};
  return nullptr;
}

// Works the account out from the logs: they are taken newest first, and the first one that
// mentions a sign-in or a sign-out decides.
Json antigravity_sign_in() {
  const char* home = std::getenv("HOME");
  if (!home) return nullptr;
  const std::string dir = std::string(home) + "/.gemini/antigravity-cli/log";
  auto names = names_in(dir);
  if (!names) return nullptr;
  struct Log {
    std::string path;
    struct timespec time;
  };
  std::vector<Log> logs;
  for (const auto& name : *names) {
    const size_t dot = name.rfind('.');
    // The name needs something before its last dot: "a.log" is taken, ".log" and "a.log.1" are
    // not.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    logs.push_back({path, st.st_mtim});
  }
  std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
    if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec > b.time.tv_sec;
    if (a.time.tv_nsec != b.time.tv_nsec) return a.time.tv_nsec > b.time.tv_nsec;
    // Equal times fall back to the path, so the order does not depend on how the folder happens to
    // be listed.
    return a.path > b.path;
  });
  static constexpr std::string_view kSignIn = "applyAuthResult: email=";
  static constexpr std::string_view kSignOut[] = {"logged out", "Logged out", "Signed out", "logout succeeded",
                                                  "Logout succeeded"};
  // Logs that cannot be read or say nothing about signing in also use up one of the 20 places.
  for (size_t i = 0; i < logs.size() && i < 20; ++i) {
    auto text = read_regular(logs[i].path);
    if (!text || !base::is_valid_utf8(*text)) continue;
    const size_t in = text->rfind(kSignIn);
    size_t out = std::string::npos;
    for (auto mark : kSignOut) {
      const size_t at = text->rfind(mark);
      // Keeps the last sign-out in the log, whichever of the wordings it uses.
      if (at != std::string::npos && (out == std::string::npos || at > out)) out = at;
    }
    if (in == std::string::npos && out == std::string::npos) continue;
    // The later mark wins. A sign-in at byte 100 and a sign-out at byte 400 mean signed out, and
    // older logs are not asked; the other way round the address is returned.
    if (in == std::string::npos || (out != std::string::npos && out > in)) return nullptr;
    const size_t from = in + kSignIn.size();
    // The address runs up to a line end, a space or a comma, or to the end of the text when none
    // follows.
    const size_t end = text->find_first_of("\n\r ,", from);
    std::string address = text->substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (address.empty()) return nullptr;
    return address;
  }
  return nullptr;
}

namespace {

// The rate limits a line of a Codex log records, if it records any.
std::optional<std::string> rate_limits_of(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The plain text search comes first because it is cheap: a line without the key is neither
  // checked as UTF-8 nor parsed.
  if (line.find("\"rate_limits\"") == std::string_view::npos || !base::is_valid_utf8(line)) return std::nullopt;
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  // The first of three places that exists is the one used. If it holds something other than an
  // object, null for instance, the line counts as having no limits and the search goes on to
  // earlier lines.
  const nlohmann::json* found = at_pointer(j, "/payload/rate_limits");
  if (!found) found = at_pointer(j, "/payload/info/rate_limits");
  if (!found && j.is_object() && j.contains("rate_limits")) found = &j["rate_limits"];
  // Keys sorted, as the plain json type keeps them; a record nested deeper than any recursive
  // walk could follow is written by the stack-based writer.
  if (found && found->is_object()) return base::dump_json(*found);
  return std::nullopt;
}

// A Codex log is read from its end in steps, its lines from the last: memory holds one step
// and the line being put together (a longer line is passed over), never the log.
constexpr size_t kLimitsStep = 1u << 20;
constexpr size_t kLimitsLineMax = 16u << 20;

// Reads backwards and stops at the first line with limits. With steps of 4 bytes, "ab\ncd\nef"
// would go like this: "d\nef" yields "ef" and leaves "d" in `rest`; "ab\nc" yields "c" + "d" and
// leaves "ab", which the final call tests.
std::optional<std::string> last_rate_limits(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<char> step(kLimitsStep);
  std::string rest;  // the start of the file's line that begins before this step, in order
  // Set once the line being put together passes the limit. Its further pieces are dropped until
  // the newline before it is found, where line_of() clears the mark.
  bool overlong = false;
  // Ends one line: `head` is its beginning in this step, `rest` what later steps already gave.
  // Both marks are reset even when nothing was found, ready for the line before.
  const auto line_of = [&](std::string_view head) -> std::optional<std::string> {
    std::optional<std::string> found;
    if (!overlong && head.size() + rest.size() <= kLimitsLineMax)
      found = rest.empty() ? rate_limits_of(head) : rate_limits_of(std::string(head) + rest);
    rest.clear();
    overlong = false;
    return found;
  };
  // The size is taken once, so lines that Codex appends during the read are not looked at.
  off_t end = st.st_size;
  while (end > 0) {
    const size_t n = static_cast<size_t>(std::min<off_t>(end, static_cast<off_t>(kLimitsStep)));
    const off_t at = end - static_cast<off_t>(n);
    for (size_t got = 0; got < n;) {
      const ssize_t r = ::pread(fd, step.data() + got, n - got, at + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;  // failed, or the log shrank under us
      got += static_cast<size_t>(r);
    }
    const std::string_view chunk(step.data(), n);
    size_t stop = n;
    for (;;) {
      // At stop 0 nothing is left to search, and stop - 1 would wrap round to npos and search the
      // whole step again.
      const size_t nl = stop == 0 ? std::string_view::npos : chunk.rfind('\n', stop - 1);
      if (nl == std::string_view::npos) {
        if (!overlong && rest.size() + stop <= kLimitsLineMax) {
          rest.insert(0, chunk.substr(0, stop));
        } else {
          overlong = true;
          rest.clear();
        }
        break;
      }
      if (auto found = line_of(chunk.substr(nl + 1, stop - nl - 1))) return found;
      // The newline itself is left out, so the next line ends just before it. A log that ends in a
      // newline first yields an empty line, which holds no limits.
      stop = nl;
    }
    end = at;
  }
  // The file's first line has no newline before it, so it is still waiting in `rest`. For an empty
  // file this finds nothing.
  return line_of({});
}

}  // namespace

std::optional<std::string> codex_limits(const std::string& thread) {
  // An empty id would be found in any file name and pick a stranger's log.
  if (thread.empty()) return std::nullopt;
  for (char ch : thread)
    if (!std::isxdigit(static_cast<unsigned char>(ch)) && ch != '-') return std::nullopt;
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  const char* codex_home = std::getenv("CODEX_HOME");
  const std::string sessions = codex_home ? std::string(codex_home) + "/sessions" : std::string(home) + "/.codex/sessions";

  std::optional<std::string> log;
  // Counts the day folders looked into, across months and years and whether or not they held a
  // match: 10 in the newest month leave 21 for those before it.
  int days = 0;
  for (const auto& year : listed_descending(sessions)) {
    for (const auto& month : listed_descending(year)) {
      for (const auto& day : listed_descending(month)) {
        if (days >= 31) break;
        ++days;
        for (const auto& file : listed_descending(day)) {
          const std::string name = file.substr(file.rfind('/') + 1);
          // The id may stand anywhere in the name. With several matches in a day, the greatest
          // name wins.
          if (base::is_valid_utf8(name) && name.find(thread) != std::string::npos && name.ends_with(".jsonl")) {
            log = file;
            break;
          }
        }
        if (log) break;
      }
      // A break leaves one loop only, so both reasons to stop are tested again at each level.
      if (log || days >= 31) break;
    }
    if (log || days >= 31) break;
  }
  if (!log) return std::nullopt;
  // Only the log found first is read. If it records no limits the answer is none; older logs of
  // the same session are not tried.
  return last_rate_limits(*log);
}

}  // namespace app::agent_cli
