// The failure value every command answers with: a literal code, a message for people
// and an optional detail. Lives in core so that the libraries below the app can report
// the same codes; its JSON form belongs to the app.
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

// The system's text for an OS error: "No such file or directory (os error 2)".
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Input/output failure as code "io", the system's text as message and detail.
inline CommandError io_error_to_command_error(int err) {
  return CommandError::with_text("io", os_error_text(err));
}
inline CommandError io_error_to_command_error(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_error_to_command_error(ec.value());
  return CommandError::with_text("io", ec.message());
}
// An error that carries its own text.
inline CommandError io_error_text(std::string text) { return CommandError::with_text("io", text); }

}  // namespace core
