// The file store of command batches: one folder with the saved scripts under "scripts" and
// the log of every run under "logs". Every name a caller gives is cleaned into one safe file
// name, so nothing lands outside its folder. No state is kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"

namespace core::terminal {

struct BatchFolder {
  std::string path;
  bool internal = false;
};

// `custom` trimmed; blank means "Batches" in `data_folder` (the application's data folder, or
// the text of why it is unknown). "~" and "~/..." go below `home` when it is known. Creates
// "scripts" and "logs" in it.
std::expected<BatchFolder, CommandError> resolve_batch_folder(const std::optional<std::string>& custom,
                                                              const std::expected<std::string, std::string>& data_folder,
                                                              const std::optional<std::string>& home);

// Letters and digits of any script, space, "(", ")", "-", "." and "_" kept, anything else a
// "-"; spaces, dashes and dots trimmed; at most 80 characters; "lote" when nothing is left.
std::string clean_batch_name(std::string_view text);

// The value of the first header line "# key: value" of the leading comment block whose key
// is one of `keys` (tried in order on each line).
std::optional<std::string> script_header_value(std::string_view content, std::initializer_list<std::string_view> keys);

// Modification time in milliseconds since the epoch; 0 when unreadable or before it.
std::uint64_t modified_millis(const std::string& path);

struct BatchScriptInfo {
  std::string path, rel, name, description;
  std::uint64_t lines = 0;
  std::uint64_t modified = 0;
};
// The ".sh" files below "scripts" (six levels of folders), sorted by lower-cased `rel`.
std::vector<BatchScriptInfo> list_batch_scripts(const std::string& folder);

// A file below the folder, by a lexical check; invalid UTF-8 read as U+FFFD.
std::expected<std::string, CommandError> read_batch_file(const std::string& folder, const std::string& path);

// Writes the script named by `rel` (folders by "/" or "\") through the durable write; the
// text ends with a line end. Answers its path.
std::expected<std::string, CommandError> save_batch_script(const std::string& folder, const std::string& rel,
                                                           const std::string& content, bool overwrite);

// A new log "{stamp}__{place}.log" in the script's log folder, created exclusively: a name
// in use gets "-2", "-3", ... Answers its path.
std::expected<std::string, CommandError> save_batch_log(const std::string& folder, const std::string& script,
                                                        const std::string& place, const std::string& stamp,
                                                        const std::string& content);

struct BatchLogInfo {
  std::string path, script, stamp, place, summary;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};
// The logs, newest first, at most `limit`.
std::expected<std::vector<BatchLogInfo>, CommandError> list_batch_logs(const std::string& folder, std::uint64_t limit);

// Appends `content` to "{name}.log" in the script's log folder. Answers its path.
std::expected<std::string, CommandError> append_batch_log(const std::string& folder, const std::string& script,
                                                          const std::string& name, const std::string& content);

}  // namespace core::terminal
