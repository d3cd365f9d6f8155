/*
 * Turns the user's extension choices into freedesktop registrations: a desktop entry, a MIME
 * package and an icon under one data folder. Settings are read and reduced to a sorted extension
 * list, each extension is mapped to a MIME type, and the two text builders produce the files that
 * install_associations writes before the cache tools run. The entry's file name is derived from
 * its exec path, so installing, uninstalling and querying must use a DesktopEntry with the same
 * exec and data folder to meet the same file. The query functions go the other way, from types
 * back to extensions.
 */
#include "core/desktop/associations.h"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/io.h"
#include "base/utf8.h"
#include "core/jsonc.h"
#include "core/process/spawn.h"
#include "core/strings.h"

namespace core::desktop {

namespace fs = std::filesystem;

namespace {

struct TypeRow {
  std::string_view type;
  std::vector<std::string_view> extensions;
};

// Extensions with an established MIME type. One that is absent here, such as ".vue", gets a type
// of this program's own from association_mime_type and a definition in the MIME package, so adding
// a row changes both generated files.
const std::vector<TypeRow>& type_table() {
  static const std::vector<TypeRow> rows = {
      {"text/x-csrc", {".c"}},
      {"text/x-chdr", {".h"}},
      {"text/x-c++src", {".cpp"}},
      {"text/x-c++hdr", {".hpp"}},
      {"text/x-csharp", {".cs"}},
      {"text/x-go", {".go"}},
      {"text/rust", {".rs"}},
      {"text/x-java", {".java"}},
      {"text/x-java-properties", {".properties"}},
      {"application/javascript", {".js", ".mjs", ".cjs"}},
      {"text/jsx", {".jsx"}},
      {"application/x-typescript", {".ts"}},
      {"text/x-tsx", {".tsx"}},
      {"application/x-php", {".php", ".phtml"}},
      {"text/html", {".html", ".htm"}},
      {"text/css", {".css"}},
      {"text/x-scss", {".scss"}},
      {"text/x-sass", {".sass"}},
      {"text/x-less", {".less"}},
      {"application/json", {".json"}},
      {"application/x-yaml", {".yml", ".yaml"}},
      {"application/toml", {".toml"}},
      {"application/xml", {".xml"}},
      {"application/sql", {".sql"}},
      {"text/csv", {".csv"}},
      {"text/tab-separated-values", {".tsv"}},
      {"text/x-log", {".log"}},
      {"text/x-ini", {".ini", ".cfg", ".conf"}},
      {"application/x-shellscript", {".sh", ".bash", ".zsh"}},
      {"application/x-powershell", {".ps1", ".psm1"}},
      {"application/x-bat", {".bat", ".cmd"}},
      {"text/x-python", {".py"}},
      {"application/x-ruby", {".rb"}},
      {"text/markdown", {".md", ".markdown"}},
      {"text/x-rst", {".rst"}},
      {"text/plain", {".txt"}},
      {"text/x-patch", {".diff", ".patch"}},
  };
  return rows;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Adds a slash only where one is needed: "/a" and "/a/" joined with "b" both give "/a/b", while an
// empty first part gives "b", a relative path.
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

// std::unique drops only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Created or replaced whole: a temporary sibling renamed over it, so a reader never sees half.
std::expected<void, CommandError> write_file(const std::string& path, std::string_view bytes) {
  // The temporary name lies in the same folder as the target because rename replaces a file
  // atomically only within one filesystem.
  const std::string tmp = path + ".kiv-tmp";
  auto fd = base::open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(io_error_to_command_error(fd.error()));
  if (auto w = base::write_all(fd->get(), base::as_bytes(bytes)); !w) {
    ::unlink(tmp.c_str());
    return std::unexpected(io_error_to_command_error(w.error()));
  }
  // Some filesystems report a failed write only at close, so this is checked before the rename
  // lets the new file take the old one's place.
  if (auto c = base::close_fd(*fd); !c) {
    ::unlink(tmp.c_str());
    return std::unexpected(io_error_to_command_error(c.error()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because the unlink below may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error_to_command_error(err));
  }
  return {};
}

std::expected<void, CommandError> make_dirs(const std::string& path) {
  std::error_code ec;
  // Folders that already exist are not an error here, so a repeated install passes.
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(io_error_to_command_error(ec));
  return {};
}

// Runs a tool with the program's own streams and waits; the errno when it cannot start.
std::expected<core::process::ExitStatus, int> run_tool(std::vector<std::string> argv) {
  core::process::SpawnSpec spec;
  spec.argv = std::move(argv);
  spec.in = core::process::Stream::Inherit;
  spec.out = core::process::Stream::Inherit;
  spec.err = core::process::Stream::Inherit;
  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(spawned.error());
  core::process::Child child(spawned->pid);
  return child.wait();
}

// Changes only the bytes a to z. The bytes of multi-byte UTF-8 characters lie above that range and
// pass through intact.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view without_leading_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

}  // namespace

// The order matters: first_run_defaults takes the group at index 0, and registered_extensions
// answers in this order.
const std::vector<AssociationGroup>& association_groups() {
  static const std::vector<AssociationGroup> groups = {
      {"web", {".php", ".phtml", ".html", ".htm", ".css", ".scss", ".sass", ".less", ".js", ".mjs", ".cjs", ".jsx",
               ".ts", ".tsx", ".vue", ".svelte"}},
      {"data", {".sql", ".json", ".jsonc", ".ndjson", ".xml", ".yml", ".yaml", ".toml", ".csv", ".tsv", ".log"}},
      {"config", {".env", ".ini", ".conf", ".cfg", ".properties", ".htaccess", ".editorconfig", ".gitignore",
                  ".gitattributes", ".dockerignore", ".npmrc"}},
      {"scripts", {".sh", ".bash", ".zsh", ".ps1", ".psm1", ".bat", ".cmd", ".py", ".rb"}},
      {"text", {".txt", ".md", ".markdown", ".rst", ".diff", ".patch"}},
      {"other", {".go", ".rs", ".java", ".c", ".h", ".cpp", ".hpp", ".cs"}},
  };
  return groups;
}

const std::vector<std::string_view>& first_run_defaults() {
  static const std::vector<std::string_view> list = [] {
    // Copies the 16 extensions of the "web" group; with the two added below the list has 18.
    // Moving another group to the front would change the defaults.
    std::vector<std::string_view> out = association_groups()[0].extensions;
    out.push_back(".sql");
    out.push_back(".json");
    return out;
  }();
  return list;
}

AssociationSettings default_association_settings() { return AssociationSettings{}; }

// Trims, drops leading dots, lower-cases, checks and puts one dot back. For example " ..Tar.GZ "
// becomes "Tar.GZ", then "tar.gz", and the result is ".tar.gz".
std::optional<std::string> normalize_extension(std::string_view text) {
  std::string_view t = base::trim_unicode_white_space(text);
  t = without_leading_dots(t);
  std::string lower;
  for (size_t i = 0; i < t.size();) {
    // Works by code point, since full lower-casing may turn one character into several.
    const char32_t c = base::next_code_point(t, i);
    for (char32_t l : lower_full(c)) base::append_utf8(lower, l);
  }
  // The limit of 40 counts UTF-8 bytes after lower-casing and without the leading dot. Text made
  // only of blanks and dots ends up empty and is refused here.
  if (lower.empty() || lower.size() > 40) return std::nullopt;
  // Only letters, numbers, "-", "." and "_" pass. That keeps out ";", "<", quotes and "*", which
  // matters because the MimeType list, the XML and the glob pattern take the extension without
  // escaping.
  for (size_t i = 0; i < lower.size();) {
    const char32_t c = base::next_code_point(lower, i);
    if (c == '-' || c == '.' || c == '_') continue;
    const auto kind = u_charType(static_cast<UChar32>(c));
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || kind == U_DECIMAL_DIGIT_NUMBER ||
        kind == U_LETTER_NUMBER || kind == U_OTHER_NUMBER)
      continue;
    return std::nullopt;
  }
  // Leading dots are gone by now, but inner ones are allowed, so "tar." has to be refused
  // separately.
  if (lower.back() == '.') return std::nullopt;
  return "." + lower;
}

std::vector<std::string> select_association_extensions(const AssociationSettings& settings) {
  std::set<std::string> excluded;
  // Exclusions are normalized like the extras, so "PHP" excludes ".php". Entries that are not
  // extensions are dropped silently.
  for (const auto& e : settings.exclude)
    if (auto n = normalize_extension(e)) excluded.insert(*n);
  std::set<std::string> chosen;
  for (const auto& group : association_groups()) {
    // The loop runs over the built-in groups, so an unknown group id in the settings has no
    // effect.
    if (std::find(settings.groups.begin(), settings.groups.end(), group.id) == settings.groups.end()) continue;
    for (auto ext : group.extensions) chosen.insert(std::string(ext));
  }
  for (const auto& e : settings.extra)
    if (auto n = normalize_extension(e)) chosen.insert(*n);
  std::vector<std::string> out;
  // Exclusion is applied last and beats both groups and extras: with group "web", extra "tpl" and
  // exclude "css" and "tpl", neither ".css" nor ".tpl" is returned.
  for (const auto& e : chosen)
    if (!excluded.count(e)) out.push_back(e);
  return out;  // std::set of std::string is already in byte order
}

std::optional<std::vector<std::string>> json_string_list(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_array()) return std::nullopt;
  // An empty array gives an empty list, not none. In read_association_settings that difference
  // decides whether a default is replaced: an empty "associations_groups" selects no group, while
  // an absent one keeps all six.
  std::vector<std::string> out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

AssociationSettings read_association_settings(const std::string& settings_path) {
  AssociationSettings settings = default_association_settings();
  auto bytes = base::read_file_bytes(settings_path, 64u << 20);
  if (!bytes) return settings;
  std::string_view text = base::as_chars(*bytes);
  if (!base::is_valid_utf8(text)) return settings;
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value and the
  // defaults are returned. Comments are removed first because this call parses plain JSON.
  auto value = nlohmann::json::parse(strip_jsonc(text), nullptr, false);
  if (value.is_discarded()) return settings;
  // Each key is taken on its own; one that is missing or of the wrong type leaves its default and
  // does not affect the others.
  if (auto l = json_string_list(value, "associations_groups")) settings.groups = std::move(*l);
  if (auto l = json_string_list(value, "associations_extra")) settings.extra = std::move(*l);
  if (auto l = json_string_list(value, "associations_exclude")) settings.exclude = std::move(*l);
  if (value.is_object()) {
    auto it = value.find("associations_context_menu");
    if (it != value.end() && it->is_boolean()) settings.context_menu = it->get<bool>();
  }
  return settings;
}

std::string running_program() {
  // Inside an AppImage, /proc/self/exe points into a mount that disappears when the program ends.
  // APPIMAGE names the image file itself, which can still be launched later.
  if (auto image = env("APPIMAGE")) return *image;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self.string();
  return "kiv-code";
}

std::string association_data_dir() {
  if (auto data = env("XDG_DATA_HOME")) return *data;
  if (auto home = env("HOME")) return join(*home, ".local/share");
  return ".local/share";
}

DesktopEntry build_desktop_entry(std::string_view product_name, std::string_view icon_png, std::string exec,
                                 std::string data_dir) {
  DesktopEntry entry;
  // Keeps ASCII letters and digits only, so a name like "My App 2" gives "MyApp2".
  for (char c : product_name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) entry.app_id += c;
  entry.name = std::string(product_name);
  entry.comment = "Editor de código e texto para programadores";
  entry.type_comment = "Arquivo {ext}";
  // The icon keeps the name the packages have always installed it under.
  entry.icon = "kivcode";
  entry.exec = std::move(exec);
  // Only a view is stored. The caller must keep the PNG bytes alive until install_associations has
  // written them.
  entry.icon_png = icon_png;
  entry.data_dir = std::move(data_dir);
  return entry;
}

// Takes the last path component without its final suffix: "/opt/app-1.2.AppImage" gives
// "app-1.2.desktop". Moving or renaming the program therefore changes the name, and an entry
// installed under the old name is no longer the one found.
std::string desktop_file_name(const DesktopEntry& entry) {
  std::string_view path = entry.exec;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Catches paths with no usable last component, such as an empty exec, "/" or "..".
  if (last.empty() || last == ".." || last == "." || last == "/") return "kiv-code.desktop";
  const size_t dot = last.rfind('.');
  // A dot in first place belongs to the name, so ".tool" stays whole and becomes ".tool.desktop".
  if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
  return base::utf8_lossy(last) + ".desktop";
}

std::string icon_name(const DesktopEntry& entry) { return entry.icon; }

std::string desktop_entry_path(const DesktopEntry& entry) {
  return join(join(entry.data_dir, "applications"), desktop_file_name(entry));
}
std::string mime_package_path(const DesktopEntry& entry) { return join(entry.data_dir, "mime/packages/kiv-zova.xml"); }
std::string icon_path(const DesktopEntry& entry) {
  return join(entry.data_dir, "icons/hicolor/128x128/apps/" + icon_name(entry) + ".png");
}

// The match is exact, so callers pass the normalized form with leading dot and lower case; "PHP"
// or "php" would find nothing.
std::optional<std::string_view> mime_type_for_extension(std::string_view extension) {
  for (const auto& row : type_table())
    for (auto e : row.extensions)
      if (e == extension) return row.type;
  return std::nullopt;
}

std::string association_mime_type(std::string_view extension) {
  if (auto t = mime_type_for_extension(extension)) return std::string(*t);
  // For example ".vue" becomes "text/x-kivcode-vue". The MIME package declares types under this
  // same name, and registered_extensions compares against it, so a changed prefix would stop
  // matching entries already installed.
  return "text/x-kivcode-" + std::string(without_leading_dots(extension));
}

std::optional<std::string> exec_path_problem(std::string_view path) {
  if (!base::is_valid_utf8(path)) return "the program's path is not UTF-8 text, which a desktop entry cannot hold";
  // Read as unsigned char because a plain char may be signed, and then the bytes of non-ASCII
  // letters would be negative and count as below 0x20.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f)
      return "the program's path holds a new line or another control character, which a desktop entry cannot hold";
  if (path.find('%') != std::string_view::npos)
    return "the program's path holds a \"%\", and the desktop does not start a program from such a path";
  return std::nullopt;
}

// Escapes in two layers, in this order. A path /a$b is first quoted as "/a\$b" and then, with its
// backslash doubled, becomes "/a\\$b". One backslash in the path ends up as four. A desktop undoes
// the string layer first and the quoting second, so swapping the passes would yield a different
// path.
std::string desktop_exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : base::utf8_lossy(path)) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string desktop_entry_text(const DesktopEntry& entry, const std::vector<std::string>& extensions) {
  std::vector<std::string> types;
  for (const auto& e : extensions) types.push_back(association_mime_type(e));
  // Several extensions can share a type, as ".yml" and ".yaml" do, and the entry should list it
  // once.
  sort_unique(types);
  std::string mime;
  for (const auto& t : types) mime += t + ";";
  // With no extensions chosen the value is a single ";", an empty list, and the line itself
  // remains.
  if (types.empty()) mime = ";";
  // The %F stays outside the quoted argument because field codes are not expanded inside quotes.
  // The desktop puts the list of opened files in its place.
  return "[Desktop Entry]\nType=Application\nName=" + entry.name + "\nComment=" + entry.comment +
         "\nExec=" + desktop_exec_argument(entry.exec) + " %F\nIcon=" + icon_name(entry) +
         "\nTerminal=false\nCategories=Development;TextEditor;\nMimeType=" + mime + "\nStartupWMClass=kiv-code\n";
}

std::string mime_package_text(const DesktopEntry& entry, const std::vector<std::string>& extensions) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const auto& e : extensions) {
    // Types from the table are left to the system's own MIME database; only the types made up by
    // association_mime_type are declared here.
    if (mime_type_for_extension(e)) continue;
    std::string comment = entry.type_comment;
    const std::string upper = upper_ascii(without_leading_dots(e));
    // The search restarts at the beginning after each replacement. It ends because the inserted
    // text is upper case and so cannot contain "{ext}" again.
    for (size_t at; (at = comment.find("{ext}")) != std::string::npos;) comment.replace(at, 5, upper);
    out += "  <mime-type type=\"" + association_mime_type(e) + "\">\n";
    out += "    <comment>" + comment + "</comment>\n";
    // Marks the type as a kind of plain text, so programs that handle text/plain can still be
    // offered for these files.
    out += "    <sub-class-of type=\"text/plain\"/>\n";
    out += "    <glob pattern=\"*" + e + "\"/>\n";
    out += "  </mime-type>\n";
  }
  out += "</mime-info>\n";
  return out;
}

std::expected<void, CommandError> install_associations(const DesktopEntry& entry, const AssociationSettings& settings) {
  // An entry the desktop cannot start the program from would only take "Open with" away.
  if (auto problem = exec_path_problem(entry.exec)) return std::unexpected(io_error_text(*problem));
  const auto extensions = select_association_extensions(settings);
  // Each folder is made before the file that goes into it. The desktop entry is written last, once
  // the types and the icon it names are in place, so a failure earlier on does not leave a new
  // entry pointing at missing files.
  if (auto r = make_dirs(join(entry.data_dir, "mime/packages")); !r) return r;
  if (auto r = write_file(mime_package_path(entry), mime_package_text(entry, extensions)); !r) return r;
  if (auto r = make_dirs(join(entry.data_dir, "applications")); !r) return r;
  if (auto r = make_dirs(join(entry.data_dir, "icons/hicolor/128x128/apps")); !r) return r;
  if (auto r = write_file(icon_path(entry), entry.icon_png); !r) return r;
  if (auto r = write_file(desktop_entry_path(entry), desktop_entry_text(entry, extensions)); !r) return r;
  // The tools build their caches from the files on disk, so they run after everything is written.
  refresh_desktop_databases(entry.data_dir);
  return {};
}

std::expected<void, CommandError> uninstall_associations(const DesktopEntry& entry) {
  // A file that is already gone counts as removed, so a second call succeeds. The icon is left in
  // place. Any other error returns at once, before the remaining file and the cache refresh.
  for (const auto& path : {desktop_entry_path(entry), mime_package_path(entry)})
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error_to_command_error(errno));
  refresh_desktop_databases(entry.data_dir);
  return {};
}

std::vector<std::string> registered_extensions(const DesktopEntry& entry) {
  auto bytes = base::read_file_bytes(desktop_entry_path(entry), 16u << 20);
  if (!bytes) return {};
  std::string_view text = base::as_chars(*bytes);
  if (!base::is_valid_utf8(text)) return {};
  std::optional<std::string_view> line;
  // The bound includes text.size() so that a last line without a line feed is handled; after it,
  // start becomes size + 1 and the loop ends.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.starts_with("MimeType=")) {
      // 9 is the length of "MimeType=". The first such line wins, whatever section it stands in.
      line = l.substr(9);
      break;
    }
    start = end + 1;
  }
  if (!line) return {};
  // The pieces are views into bytes, which must stay alive until the lookup below is done. The
  // closing ";" adds an empty piece, which matches no type.
  std::set<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t semi = line->find(';', start);
    pieces.insert(line->substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::vector<std::string> out;
  // Matching is by type, not by extension: an entry installed for ".yml" alone also reports
  // ".yaml", since both use application/x-yaml. The user's extra extensions outside the groups are
  // not reported.
  for (const auto& group : association_groups())
    for (auto ext : group.extensions)
      if (pieces.count(association_mime_type(ext))) out.emplace_back(ext);
  return out;
}

std::vector<std::string> default_extensions(const std::vector<std::string>& extensions, const std::string& desktop_file) {
  std::vector<std::string> out;
  for (const auto& ext : extensions) {
    core::process::SpawnSpec spec;
    spec.argv = {"xdg-mime", "query", "default", association_mime_type(ext)};
    spec.err = core::process::Stream::Null;
    auto spawned = core::process::spawn(spec);
    // If the tool cannot be started, the extension is left out, the same answer as when another
    // program is the default.
    if (!spawned) continue;
    core::process::Child child(spawned->pid);
    std::string captured;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(spawned->out.get(), buf, sizeof buf);
      if (n > 0) {
        // Beyond 1 MiB the output is still read but dropped. Stopping the reads would let the pipe
        // fill up and block the child.
        if (captured.size() < (1u << 20)) captured.append(buf, static_cast<size_t>(n));
        continue;
      }
      // A signal can interrupt the read without the output having ended, so it is tried again; any
      // other error ends the loop like end of file.
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // Waiting comes after the output has been drained, because a child blocked on a full pipe
    // would not exit.
    child.wait();
    // The tool ends its answer with a line feed, so it is trimmed before the exact comparison. The
    // trimmed view refers to a temporary string that lives until the end of this expression.
    if (base::trim_unicode_white_space(base::utf8_lossy(captured)) == desktop_file) out.push_back(ext);
  }
  return out;
}

std::expected<bool, CommandError> make_default_handler(const DesktopEntry& entry,
                                                       const std::vector<std::string>& extensions) {
  std::vector<std::string> types;
  for (const auto& e : extensions) types.push_back(association_mime_type(e));
  sort_unique(types);
  // xdg-mime takes the desktop file's name, not its path, followed by all types, so one run covers
  // every extension.
  std::vector<std::string> argv = {"xdg-mime", "default", desktop_file_name(entry)};
  argv.insert(argv.end(), types.begin(), types.end());
  auto status = run_tool(std::move(argv));
  // Separates a tool that could not be started, reported with its errno, from one that ran and
  // returned a nonzero code.
  if (!status) return std::unexpected(io_error_to_command_error(status.error()));
  if (status->code != 0) return std::unexpected(io_error_text("xdg-mime default falhou"));
  return true;
}

// Both start failures and exit codes are discarded, so installing and uninstalling still succeed
// on a system that lacks these tools.
void refresh_desktop_databases(const std::string& data_dir) {
  (void)run_tool({"update-mime-database", join(data_dir, "mime")});
  (void)run_tool({"update-desktop-database", join(data_dir, "applications")});
}

}  // namespace core::desktop
