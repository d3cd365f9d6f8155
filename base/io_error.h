// Input/output errors: a kind, the system's error number when the system reported it, and
// our own text otherwise. Knows nothing of commands or file formats.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace base {

enum class IoErrorKind : uint8_t {
  Os,  // the system reported errno
  Other,
  Unsupported,
  UnexpectedEof,
  WriteZero,
  InvalidData,
  InvalidInput,  // a value from outside that no system call may see (a path with a NUL)
  NotRegular,    // a named pipe, device or socket where a file was asked for
  Interrupted,   // the work was cancelled
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;  // set for kind Os
  std::string text;  // set for every other kind

  static IoError from_errno(int err) { return IoError{IoErrorKind::Os, err, {}}; }
  static IoError last_os_error();  // from the current errno
  static IoError make(IoErrorKind kind, std::string text) { return IoError{kind, 0, std::move(text)}; }

  // Whether the system reported exactly this errno.
  [[nodiscard]] bool is_os(int err) const { return kind == IoErrorKind::Os && os_error == err; }
  // "No such file or directory (os error 2)" for system errors, the text otherwise.
  [[nodiscard]] std::string display() const;
  bool operator==(const IoError&) const = default;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoErrorKind kind, std::string text) {
  return std::unexpected(IoError::make(kind, std::move(text)));
}
inline std::unexpected<IoError> os_fail(int err) { return std::unexpected(IoError::from_errno(err)); }
std::unexpected<IoError> last_os_fail();

// The system's text for an errno: "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace base
