// The failure value every command answers with: a literal code, a message for people and an
// optional detail, and its forms of base's I/O and save errors. Lives in core so that the
// libraries below the app report the same codes; its JSON form belongs to the app.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/io_error.h"
#include "base/save_error.h"

namespace core {

struct CommandError {
  // Always a literal of the program ("io", "doc.notOpen"); never built from run-time text.
  std::string_view zova;
  std::string message;
  std::optional<std::string> detail;

  CommandError(std::string_view code, std::string msg) : zova(code), message(std::move(msg)) {}
  CommandError(std::string_view code, std::string msg, std::string det)
      : zova(code), message(std::move(msg)), detail(std::move(det)) {}

  // Code and one text used as both message and detail.
  static CommandError with_text(std::string_view code, const std::string& text) {
    return CommandError(code, text, text);
  }

  bool operator==(const CommandError&) const = default;
};

using base::os_error_text;

// An error that carries its own text, as code "io".
inline CommandError io_error_text(std::string text) { return CommandError::with_text("io", text); }
// Input/output failure as code "io", the system's text as message and detail.
inline CommandError io_error_to_command_error(int err) { return io_error_text(os_error_text(err)); }
inline CommandError io_error_to_command_error(const base::IoError& error) { return io_error_text(error.display()); }
CommandError io_error_to_command_error(const std::error_code& ec);

// The same, ready to return.
inline std::unexpected<CommandError> io_failure(int err) { return std::unexpected(io_error_to_command_error(err)); }
inline std::unexpected<CommandError> io_failure(const base::IoError& error) {
  return std::unexpected(io_error_to_command_error(error));
}

// The case's code, and its text as both message and detail.
inline CommandError save_error_to_command_error(const base::SaveError& e) {
  return CommandError::with_text(e.code(), e.message());
}

}  // namespace core
