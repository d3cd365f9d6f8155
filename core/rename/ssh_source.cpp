// The rename source of a project on a server: words found with find and grep there, texts read back
// through one dump script over the session's runner. Knows nothing of the local walker.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/rename/source.h"
#include "core/strings.h"
#include "core/text/encoding.h"
#include "core/text/text_file.h"

namespace core::rename {

namespace {

// Paths, names and the search pattern all pass through here before they join a command line, so a
// space, a quote or a $ in them stays plain text to the shell.
std::string quote(std::string_view s) { return shell_single_quote(s); }

// The same tests a dumped file's bytes go through as a local read.
std::optional<std::string> dumped_text(std::string_view content) {
  const auto* p = reinterpret_cast<const uint8_t*>(content.data());
  std::span<const uint8_t> bytes(p, content.size());
  // Checked here as well as in the search command, because read_text can ask for a file that no
  // search has filtered by size. Exactly 8,388,608 bytes still passes.
  if (content.size() > kSourceMaxFile) return std::nullopt;
  if (text::looks_binary(bytes)) return std::nullopt;
  if (text::longest_line(bytes) > kSourceMaxLine) return std::nullopt;
  return text::detect_text_encoding(bytes).text;
}

}  // namespace

// The size goes ahead of the bytes, so a file may itself hold 0x01 or line feeds without ending
// its record. IFS= and -r keep leading blanks and backslashes of a path; tr drops the padding some
// wc versions print.
const std::string_view kRemoteDumpScript =
    "while IFS= read -r f; do [ -f \"$f\" ] || continue; s=$(wc -c < \"$f\" | tr -d ' '); "
    "printf '\\001%s %s\\n' \"$s\" \"$f\"; head -c \"$s\" \"$f\"; done";

// The word a.b becomes a\.b, so its dot matches only a dot.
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

// Only the first failure is kept, and it is final: after it the callers send no more commands,
// though read_text still answers from the cache.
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
    // An empty alternative would match without any word, so Foo, an empty word and a.b give
    // Foo|a\.b.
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
  // The parentheses keep the -o between masks from splitting the tests around them. Without masks
  // the group is left out and every file name qualifies.
  if (!masks_.empty()) mask_group = "\\( " + names(masks_) + " \\) ";
  std::string excluded;
  for (const auto& n : excluded_names_) excluded += "! -name " + quote(n) + " ";
  // Pruned folders are cut off before the file branch is tried. find counts whole KiB rounded up,
  // so -8193k admits at most 8192 KiB, which is kSourceMaxFile. grep's file names feed the dump
  // script, so one round trip brings the texts too.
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
    // Without a valid header the start of the next record is unknown, so decoding ends here and
    // keeps the records already found.
    if (output[pos] != '\x01') break;
    const size_t nl = output.find('\n', pos + 1);
    if (nl == std::string_view::npos) break;
    const std::string header = base::utf8_lossy(output.substr(pos + 1, nl - pos - 1));
    // Only the first space separates: "12 my file.txt" is size 12 and path "my file.txt".
    const size_t space = header.find(' ');
    if (space == std::string::npos) break;
    std::string_view digits = std::string_view(header).substr(0, space);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) break;
    uint64_t size = 0;
    bool bad = false;
    for (char c : digits) {
      // Tested before the multiplication, so size * 10 + 9 still fits in 64 bits.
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
    // Leaving here also keeps body + size from overflowing on a huge announced size.
    if (size >= output.size() - body) break;
    pos = body + size;
  }
  std::vector<std::string> texts;
  for (auto& r : records) {
    auto t = dumped_text(r.content);
    if (t) texts.push_back(r.path);
    // Refused content is cached as none, so read_text doesn't fetch it again. A path dumped twice
    // keeps its last record.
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
  // Overlapping roots can list a file twice; sorting brings the copies together for unique.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The cache and first_error_ change without a lock, so calls must not overlap. A cached text stays
// until a later search dumps that file again.
std::optional<std::string> SshRenameSource::read_text(const std::string& path) {
  if (auto it = text_cache_.find(path); it != text_cache_.end()) return it->second;
  if (first_error_) return std::nullopt;
  auto out = run("printf '%s\\n' " + quote(path) + " | " + std::string(kRemoteDumpScript));
  if (!out) return std::nullopt;
  decode_remote_dump(*out);
  if (auto it = text_cache_.find(path); it != text_cache_.end()) return it->second;
  // Nothing was dumped, as for a missing file or a folder; remembering that saves another command.
  text_cache_[path] = std::nullopt;
  return std::nullopt;
}

std::optional<std::string> SshRenameSource::find_upwards(const std::string& start, std::string_view name) {
  if (first_error_) return std::nullopt;
  // Twelve tests cover the start and 11 ancestors. From /a/b they are /a/b, /a and /, where the
  // loop stops early.
  auto out = run("d=" + quote(start) + "; n=0; while [ $n -lt 12 ]; do if [ -f \"$d\"/" + quote(name) +
                 " ]; then printf '%s\\n' \"$d\"; exit 0; fi; [ \"$d\" = / ] && exit 1; d=$(dirname \"$d\"); "
                 "n=$((n+1)); done; exit 1");
  if (!out) return std::nullopt;
  if (out->empty()) return std::nullopt;
  std::string text = base::utf8_lossy(*out);
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.pop_back();
  // An empty start tests /name, and a hit prints a bare line feed, so the folder is the root.
  if (text.empty()) return std::string("/");
  return text;
}

std::string SshRenameSource::join_path(std::string_view base, std::string_view relative) const {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return std::string(base) + "/" + std::string(relative);
}

// "/a/b/" gives "/a" and "/a" gives "/". The root itself and a bare name have no parent.
std::optional<std::string> SshRenameSource::parent_path(std::string_view path) const {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

}  // namespace core::rename
