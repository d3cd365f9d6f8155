// The failure of every save, local or large-file, with its codes and texts. Knows nothing of
// how a save is carried out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace base {

struct SaveError {
  enum class Kind { OriginalChanged, OriginalMissing, Exists, NoSpace, Cancelled, Locked, SameFile, Io };

  Kind kind = Kind::Io;
  uint64_t needed = 0;     // NoSpace
  uint64_t available = 0;  // NoSpace
  std::string text;        // Locked: the system's text; Io: the error's own text

  static SaveError of(Kind k, std::string text = {}, uint64_t needed = 0, uint64_t available = 0) {
    SaveError e;
    e.kind = k;
    e.text = std::move(text);
    e.needed = needed;
    e.available = available;
    return e;
  }
  static SaveError original_changed() { return of(Kind::OriginalChanged); }
  static SaveError original_missing() { return of(Kind::OriginalMissing); }
  static SaveError exists() { return of(Kind::Exists); }
  static SaveError no_space(uint64_t needed, uint64_t available) { return of(Kind::NoSpace, {}, needed, available); }
  static SaveError cancelled() { return of(Kind::Cancelled); }
  static SaveError locked(std::string text) { return of(Kind::Locked, std::move(text)); }
  static SaveError same_file() { return of(Kind::SameFile); }
  static SaveError io(std::string text) { return of(Kind::Io, std::move(text)); }

  // "save.originalChanged" ... "io".
  std::string_view code() const;
  // The case's text, "not enough disk space: 10 bytes needed, 3 free" and so on.
  std::string message() const;

  bool operator==(const SaveError&) const = default;
};

inline void PrintTo(const SaveError& e, std::ostream* os) { *os << e.code() << ": " << e.message(); }

// A failed save step: storage full becomes NoSpace(0, 0), anything else Io with the error's
// text.
SaveError save_error_of(const IoError& error);

}  // namespace base
