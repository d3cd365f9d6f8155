/*
 * Serves a fixed set of configuration files as whole UTF-8 texts and finds Sublime Text files
 * under a home folder. Reads and writes both go through config_file_path, which checks the name
 * before the folder result is looked at, so a refused name touches nothing on disk. System errors
 * are turned into CommandError values on the way out. No state is kept between calls: folder, home
 * and sync callback are arguments.
 */
#include "core/config_files.h"

#include <sys/stat.h>

#include <system_error>

#include "base/durable_write.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace core {

namespace {

// Names are compared whole and none holds a slash, so joining an accepted name cannot lead out of
// the folder. "connections.json.bad" is accepted for reading and writing like the others.
constexpr std::string_view kConfigNames[] = {"settings.json", "projects.json", "keybindings.json", "connections.json",
                                            "connections.json.bad"};
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

CommandError read_error(const base::IoError& err) {
  // read_utf8_file reports invalid content as EILSEQ; it gets this fixed wording instead of the
  // system's text for that code.
  if (err.is_os(EILSEQ)) return CommandError::with_text("io", std::string(kNotUtf8));
  return io_error_to_command_error(err);
}

std::optional<std::string> first_readable(const std::optional<std::filesystem::path>& home, std::string_view file) {
  for (const auto& dir : sublime_user_dirs(home)) {
    // A missing, unreadable or non-UTF-8 file just moves the search to the next folder. An empty
    // file counts as found and ends it.
    if (auto text = read_utf8_file(dir / file)) return *text;
  }
  return std::nullopt;
}

}  // namespace

bool is_config_file_name(std::string_view name) {
  for (auto n : kConfigNames)
    if (n == name) return true;
  return false;
}

std::expected<std::filesystem::path, CommandError> config_file_path(const ConfigDir& dir, std::string_view name) {
  if (!is_config_file_name(name)) return std::unexpected(CommandError("io", "not a configuration file: " + std::string(name)));
  if (!dir) return std::unexpected(CommandError("io", dir.error()));
  return *dir / std::string(name);
}

base::IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto data = base::read_file_bytes(path);
  if (!data) return std::unexpected(data.error());
  std::string text(data->begin(), data->end());
  if (!base::is_valid_utf8(text)) return base::os_fail(EILSEQ);
  return text;
}

std::expected<ConfigText, CommandError> config_read(const ConfigDir& dir, std::string_view name) {
  auto path = config_file_path(dir, name);
  if (!path) return std::unexpected(path.error());
  ConfigText reply;
  reply.path = base::path_to_utf8_lossy(*path);
  auto text = read_utf8_file(*path);
  // A missing file is a successful reply with the path set and no text, which keeps it distinct
  // from an empty file.
  if (text) {
    reply.text = std::move(*text);
  } else if (!text.error().is_os(ENOENT)) {
    return std::unexpected(read_error(text.error()));
  }
  return reply;
}

std::expected<std::string, CommandError> config_write(const ConfigDir& dir, std::string_view name,
                                                      std::string_view text,
                                                      const std::function<void()>& schedule_sync) {
  auto path = config_file_path(dir, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(io_error_to_command_error(ec));

  // Stays empty when stat does not find the file, so durable_write can tell a first write from a
  // replacement.
  std::optional<base::Fingerprint> expected;
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) {
    auto fp = base::file_fingerprint(*path);
    if (!fp) return std::unexpected(io_error_to_command_error(fp.error()));
    expected = *fp;
  }
  auto written = base::durable_write(*path, base::as_bytes(text), expected, base::DurableWriteMode::Auto);
  if (!written) return std::unexpected(save_error_to_command_error(written.error()));
  // Reached only after a successful write. An empty std::function tests false, so a caller may
  // pass no callback.
  if (name != "projects.json" && schedule_sync) schedule_sync();
  return base::path_to_utf8_lossy(*path);
}

std::vector<std::filesystem::path> sublime_user_dirs(const std::optional<std::filesystem::path>& home) {
  if (!home) return {};
  return {*home / ".config/sublime-text/Packages/User", *home / ".config/sublime-text-3/Packages/User"};
}

std::optional<std::string> sublime_preferences(const std::optional<std::filesystem::path>& home) {
  return first_readable(home, "Preferences.sublime-settings");
}

std::optional<std::string> sublime_keymap(const std::optional<std::filesystem::path>& home) {
  return first_readable(home, "Default (Linux).sublime-keymap");
}

}  // namespace core
