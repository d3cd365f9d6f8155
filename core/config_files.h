// The user's configuration files served to the interface (read and written whole, as text)
// and the Sublime Text files the import reads. Folders come from the caller; nothing here
// reads the environment.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"

namespace core {

// "settings.json", "keybindings.json", "connections.json", "projects.json".
bool is_config_file_name(std::string_view name);

// The product's configuration folder, or the resolver's failure text.
using ConfigDir = std::expected<std::filesystem::path, std::string>;

// The folder joined with an allowed name; "not a configuration file: {name}" otherwise.
std::expected<std::filesystem::path, CommandError> config_file_path(const ConfigDir& dir, std::string_view name);

struct ConfigText {
  std::string path;                 // as UTF-8, invalid bytes as U+FFFD
  std::optional<std::string> text;  // none when the file does not exist
};

// The file's path and text. Nothing is created.
std::expected<ConfigText, CommandError> config_read(const ConfigDir& dir, std::string_view name);

// Creates the folder, writes the file through the durable write behind a fingerprint taken just
// before, then calls `schedule_sync` unless the file is "projects.json". Answers the path.
std::expected<std::string, CommandError> config_write(const ConfigDir& dir, std::string_view name,
                                                      std::string_view text,
                                                      const std::function<void()>& schedule_sync);

// The Sublime Text user folders under the home folder, first wins; empty without a home.
std::vector<std::filesystem::path> sublime_user_dirs(const std::optional<std::filesystem::path>& home);

// The first readable UTF-8 "Preferences.sublime-settings" / "Default (Linux).sublime-keymap".
std::optional<std::string> sublime_preferences(const std::optional<std::filesystem::path>& home);
std::optional<std::string> sublime_keymap(const std::optional<std::filesystem::path>& home);

// A whole file as UTF-8 text; the system error, or EILSEQ for content that is not UTF-8.
base::IoResult<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace core
