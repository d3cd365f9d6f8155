/*
 * Keeps scripts and run logs as plain files under one folder, so the disk is the only state its
 * calls share. resolve_batch_folder picks that folder and creates its two subfolders; the other
 * calls take its path, and list_batch_logs fails if "logs" is not there. The saving calls pass
 * each name through clean_batch_name before joining it to a path. The listings store no index:
 * they rebuild every entry from file names, comment headers, first lines and stat data.
 */
#include "core/terminal/batch_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <filesystem>

#include "base/durable_write.h"
#include "base/fingerprint.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "core/strings.h"
#include "core/files/paths.h"

namespace core::terminal {

namespace fs = std::filesystem;

namespace {

// Only for text handed out. Disk access keeps the raw path, because a path with replaced bytes
// would name another file.
std::string lossy(const std::string& path) { return base::utf8_lossy(path); }

// A folder that already exists is not an error, so callers need not test for it first.
std::expected<void, CommandError> make_folders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(io_error_to_command_error(ec));
  return {};
}


// Trims both ends, then uses the distance between the two data pointers as the offset into the
// input, so trailing white space stays: "  a " gives "a ". This needs the trimmed view to point
// into the same buffer.
std::string_view trim_start(std::string_view s) {
  std::string_view t = base::trim_unicode_white_space(s);
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

// A file's text when it is valid UTF-8, else "".
std::string read_text(const std::string& path) {
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return {};
  std::string text(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(text)) return {};
  return text;
}

// "x.sh" has the extension "sh"; ".sh" has none.
std::optional<std::string_view> extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The descriptor stays with the caller, who closes it and checks that result too.
std::expected<void, CommandError> write_to(int fd, const std::string& content) {
  if (auto w = base::write_all(fd, base::as_bytes(content)); !w) return std::unexpected(io_error_to_command_error(w.error()));
  return {};
}

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

// Only the default folder is marked internal; an unknown data folder is an error only when that
// default is needed. Without a known home, "~/x" falls to the last branch and is used as written,
// as "~name" always is.
std::expected<BatchFolder, CommandError> resolve_batch_folder(const std::optional<std::string>& custom,
                                                              const std::expected<std::string, std::string>& data_folder,
                                                              const std::optional<std::string>& home) {
  const std::string text = custom ? std::string(base::trim_unicode_white_space(*custom)) : std::string();
  BatchFolder folder;
  if (text.empty()) {
    if (!data_folder) return std::unexpected(CommandError("io", data_folder.error()));
    folder = {base::join(*data_folder, "Batches"), true};
  } else if (home && (text == "~" || text.starts_with("~/") || text.starts_with("~\\"))) {
    // Skips every separator after the tilde so that the joined part is relative: "~//x" gives rest
    // 3 and "x" below home, while "~" and "~/" find nothing and give home itself.
    const size_t rest = text.find_first_not_of("/\\", 1);
    folder.path = rest == std::string::npos ? *home : base::join(*home, std::string_view(text).substr(rest));
  } else {
    folder.path = text;
  }
  for (const char* sub : {"scripts", "logs"})
    if (auto made = make_folders(base::join(folder.path, sub)); !made) return std::unexpected(made.error());
  return folder;
}

std::string clean_batch_name(std::string_view text) {
  // Decoding needs valid UTF-8. A broken byte becomes U+FFFD, which is neither letter nor digit
  // and so ends as "-".
  const std::string valid = base::utf8_lossy(text);
  const std::string_view t = base::trim_unicode_white_space(valid);
  std::u32string mapped;
  for (size_t i = 0; i < t.size();) {
    const char32_t c = base::next_code_point(t, i);
    const auto type = u_charType(static_cast<UChar32>(c));
    const bool keep = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER ||
                      c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
    mapped += keep ? c : U'-';
  }
  // Trimming dots at both ends keeps "." and ".." from ever coming out as names and prevents
  // hidden files: ".." becomes empty and then "lote", "a/b:" becomes "a-b".
  auto trimmed = [](char32_t c) { return c == ' ' || c == '-' || c == '.'; };
  size_t start = 0, end = mapped.size();
  while (start < end && trimmed(mapped[start])) ++start;
  while (end > start && trimmed(mapped[end - 1])) --end;
  std::string out;
  // The limit counts code points, not bytes, so a character is never cut in half.
  for (size_t i = start; i < end && i - start < 80; ++i) base::append_utf8(out, mapped[i]);
  return out.empty() ? "lote" : out;
}

// Blank lines and comments without a wanted key, such as a "#!/bin/sh" line, are passed over; the
// first line of real script text ends the search. Keys match case-sensitively. A key with nothing
// after its colon gives an empty string, not nullopt, and still ends the search.
std::optional<std::string> script_header_value(std::string_view content, std::initializer_list<std::string_view> keys) {
  for (std::string_view line : split_lines(content)) {
    const std::string_view t = trim_start(line);
    if (t.starts_with('#')) {
      const std::string_view rest = base::trim_unicode_white_space(t.substr(1));
      for (std::string_view key : keys) {
        if (!rest.starts_with(key)) continue;
        // The colon must follow the key, apart from white space: with the key "name", "# name : x"
        // gives "x", but "# names: x" does not match.
        const std::string_view after = trim_start(rest.substr(key.size()));
        if (after.starts_with(':')) return std::string(base::trim_unicode_white_space(after.substr(1)));
      }
      continue;
    }
    if (t.empty()) continue;
    break;
  }
  return std::nullopt;
}

std::uint64_t modified_millis(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Walks the tree with an explicit stack and reports no errors: a folder that cannot be opened adds
// nothing, and a script whose text cannot be read is still listed, with its file name and no
// lines.
std::vector<BatchScriptInfo> list_batch_scripts(const std::string& folder) {
  const std::string scripts = base::join(folder, "scripts");
  std::vector<BatchScriptInfo> out;
  std::vector<std::pair<std::string, int>> stack = {{scripts, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      const std::string name = it->path().filename().string();
      auto st = core::files::status(path);
      if (st && S_ISDIR(st->st_mode)) {
        // The scripts folder has depth 0, so files at depth 6 are still listed but folders found
        // there are not entered.
        if (depth < 6) stack.emplace_back(path, depth + 1);
        continue;
      }
      auto ext = extension(name);
      if (!ext || *ext != "sh") continue;
      // The extension check guarantees a name longer than ".sh", so cutting three characters
      // leaves a non-empty stem.
      const std::string stem = name.substr(0, name.size() - 3);
      const std::string content = read_text(path);
      BatchScriptInfo info;
      info.path = lossy(path);
      // The extra 1 drops the separator: "/b/scripts/net/x.sh" gives "net/x.sh", and the resize
      // below leaves "net/x".
      std::string rel = base::lies_inside(path, scripts) ? path.substr(std::min(path.size(), scripts.size() + 1)) : path;
      rel.resize(rel.size() - 3);
      std::ranges::replace(rel, '\\', '/');
      info.rel = lossy(rel);
      auto header_name = script_header_value(content, {"nome", "name"});
      // A missing or blank name header falls back to the file name without its ending.
      info.name = header_name && !header_name->empty() ? *header_name : lossy(stem);
      info.description = script_header_value(content, {"descrição", "descricao", "description"}).value_or("");
      for (std::string_view line : split_lines(content)) {
        const std::string_view t = trim_start(line);
        // Counts only lines that are neither blank nor comments.
        if (!t.empty() && !t.starts_with('#')) ++info.lines;
      }
      info.modified = modified_millis(path);
      out.push_back(std::move(info));
    }
  }
  // Each lower-cased key is computed once and carries its index, so the entries are moved only
  // after sorting. Equal keys, such as "A" and "a", keep the order of the walk.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(core::files::unicode_lower(out[i].rel), i);
  std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BatchScriptInfo> sorted;
  for (const auto& [key, i] : keys) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::expected<std::string, CommandError> read_batch_file(const std::string& folder, const std::string& path) {
  const auto parts = base::split_path(path);
  // A path like "folder/../x" begins with the folder yet leads out of it, so a ".." part is
  // refused even where it would lead back inside.
  const bool climbs = std::ranges::any_of(parts.parts, [](std::string_view p) { return p == ".."; });
  if (climbs || !base::lies_inside(path, folder))
    return std::unexpected(CommandError("batch.outside", "the file is not in the batch folder"));
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return std::unexpected(io_error_to_command_error(bytes.error()));
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::expected<std::string, CommandError> save_batch_script(const std::string& folder, const std::string& rel,
                                                           const std::string& content, bool overwrite) {
  std::vector<std::string_view> pieces;
  std::string_view rest = rel;
  for (;;) {
    const size_t sep = rest.find_first_of("/\\");
    std::string_view piece = rest.substr(0, sep);
    // Empty and blank pieces are dropped, so "/net//x.sh" gives "net" and "x.sh".
    if (!base::trim_unicode_white_space(piece).empty()) pieces.push_back(piece);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (pieces.empty()) return std::unexpected(CommandError("batch.name", "the batch has no name"));
  std::string target = base::join(folder, "scripts");
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    // Checked before cleaning, which would quietly turn either one into a folder named "lote".
    if (pieces[i] == "." || pieces[i] == "..")
      return std::unexpected(CommandError("batch.name", "a folder of the name points outside"));
    target = base::join(target, clean_batch_name(pieces[i]));
  }
  std::string_view last = pieces.back();
  // Removed before cleaning and added back after it, so "x" and "x.sh" name the same file.
  if (last.ends_with(".sh")) last.remove_suffix(3);
  target = base::join(target, clean_batch_name(last) + ".sh");

  const bool exists = core::files::exists(target);
  if (exists && !overwrite)
    return std::unexpected(CommandError("fs.exists", "a batch with this name exists", lossy(target)));
  // Folders are made only after the name and overwrite checks, so a refused save leaves no empty
  // ones behind.
  if (auto made = make_folders(*base::parent(target)); !made) return std::unexpected(made.error());
  std::string text = content;
  if (!text.ends_with('\n')) text += '\n';
  // When replacing a script, the fingerprint of the current file goes along as the state the write
  // expects; a new script passes none. If it cannot be taken, nothing is written.
  std::optional<base::Fingerprint> expected;
  if (exists) {
    auto fp = base::file_fingerprint(target);
    if (!fp) return std::unexpected(io_error_to_command_error(fp.error()));
    expected = *fp;
  }
  auto written = base::durable_write(target, base::as_bytes(text), expected, base::DurableWriteMode::Auto);
  if (!written) return std::unexpected(save_error_to_command_error(written.error()));
  return lossy(target);
}

std::expected<std::string, CommandError> save_batch_log(const std::string& folder, const std::string& script,
                                                        const std::string& place, const std::string& stamp,
                                                        const std::string& content) {
  const std::string logs = base::join(base::join(folder, "logs"), clean_batch_name(script));
  if (auto made = make_folders(logs); !made) return std::unexpected(made.error());
  const std::string base_name = clean_batch_name(stamp) + "__" + clean_batch_name(place);
  for (unsigned n = 1;; ++n) {
    const std::string path = base::join(logs, base_name + (n == 1 ? "" : "-" + std::to_string(n)) + ".log");
    // Created exclusively: two runs saving the same name at once get two files.
    auto fd = base::open_fd(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) {
      // Only a name already in use moves on to the next number; any other error ends the loop.
      if (fd.error().is_os(EEXIST)) continue;
      return std::unexpected(io_error_to_command_error(fd.error()));
    }
    if (auto w = write_to(fd->get(), content); !w) return std::unexpected(w.error());
    // Some file systems report a failed write only at close, so success is answered after it.
    if (auto c = base::close_fd(*fd); !c) return std::unexpected(io_error_to_command_error(c.error()));
    return lossy(path);
  }
}

// Failing to open "logs" is an error, but an entry in it that cannot be opened as a folder, such
// as a stray file, is skipped.
std::expected<std::vector<BatchLogInfo>, CommandError> list_batch_logs(const std::string& folder, std::uint64_t limit) {
  const std::string logs = base::join(folder, "logs");
  std::error_code ec;
  fs::directory_iterator it(logs, ec), end;
  if (ec) return std::unexpected(io_error_to_command_error(ec));
  std::vector<BatchLogInfo> out;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string script_dir = it->path().string();
    const std::string script = it->path().filename().string();
    std::error_code inner_ec;
    fs::directory_iterator files(script_dir, inner_ec);
    for (; !inner_ec && files != end; files.increment(inner_ec)) {
      const std::string name = files->path().filename().string();
      auto ext = extension(name);
      if (!ext || *ext != "log") continue;
      const std::string path = files->path().string();
      const std::string stem = name.substr(0, name.size() - 4);
      BatchLogInfo info;
      info.path = lossy(path);
      info.script = lossy(script);
      // The first "__" ends the stamp: "a__b__c" gives stamp "a" and place "b__c". Without one the
      // whole stem is the stamp. A number added by save_batch_log stays in the place, as in "b-2".
      const size_t split = stem.find("__");
      info.stamp = lossy(stem.substr(0, split));
      info.place = split == std::string::npos ? "" : lossy(stem.substr(split + 2));
      const std::string text = read_text(path);
      std::string_view first = std::string_view(text).substr(0, text.find('\n'));
      // A "\r" is dropped only when a "\n" followed it; in a text with no line end it stays.
      if (first.size() < text.size() && first.ends_with('\r')) first.remove_suffix(1);
      info.summary = std::string(first);
      info.modified = modified_millis(path);
      info.size = size_of(path);
      out.push_back(std::move(info));
    }
  }
  std::ranges::stable_sort(out, [](const BatchLogInfo& a, const BatchLogInfo& b) { return a.modified > b.modified; });
  // Cut after sorting, so the oldest logs go. The cast cannot lose bits, since the limit is below
  // the size here.
  if (out.size() > limit) out.resize(static_cast<size_t>(limit));
  return out;
}

// Unlike save_batch_log, this reuses an existing file, and O_APPEND puts each write at its current
// end. The name comes without its ending: "x.log" would give "x.log.log".
std::expected<std::string, CommandError> append_batch_log(const std::string& folder, const std::string& script,
                                                          const std::string& name, const std::string& content) {
  const std::string logs = base::join(base::join(folder, "logs"), clean_batch_name(script));
  if (auto made = make_folders(logs); !made) return std::unexpected(made.error());
  const std::string path = base::join(logs, clean_batch_name(name) + ".log");
  auto fd = base::open_fd(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (!fd) return std::unexpected(io_error_to_command_error(fd.error()));
  if (auto w = write_to(fd->get(), content); !w) return std::unexpected(w.error());
  if (auto c = base::close_fd(*fd); !c) return std::unexpected(io_error_to_command_error(c.error()));
  return lossy(path);
}

}  // namespace core::terminal
