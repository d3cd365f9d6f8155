#include "core/files/paths.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/text/utf8.h"

namespace core::files {

PathParts split_path(std::string_view path) {
  PathParts out;
  out.absolute = !path.empty() && path.front() == '/';
  size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      first = false;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // A leading "." of a relative path is kept, as it changes what the path names to a shell.
    if (part != "." || (first && !out.absolute)) out.parts.push_back(part);
    first = false;
    i = j;
  }
  return out;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  auto split = split_path(path);
  if (split.parts.empty()) return std::nullopt;
  std::string_view last = split.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> parent(std::string_view path) {
  auto split = split_path(path);
  if (split.parts.empty()) return std::nullopt;
  split.parts.pop_back();
  std::string out = split.absolute ? "/" : "";
  for (size_t i = 0; i < split.parts.size(); ++i) {
    if (i) out += '/';
    out += split.parts[i];
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

bool lies_inside(std::string_view inner, std::string_view outer) {
  auto in = split_path(inner);
  auto out = split_path(outer);
  if (in.absolute != out.absolute || in.parts.size() < out.parts.size()) return false;
  for (size_t i = 0; i < out.parts.size(); ++i)
    if (in.parts[i] != out.parts[i]) return false;
  return true;
}

std::optional<struct stat> status(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> link_status(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_folder(const std::string& path) {
  auto st = status(path);
  return st && S_ISDIR(st->st_mode);
}

std::string unicode_lower(std::string_view text) {
  std::string valid = text::utf8_lossy(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace core::files
