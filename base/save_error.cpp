/*
 * Gives a save failure its code and its readable message, both chosen by kind, and turns I/O
 * errors into such failures. The message also uses the two figures for NoSpace and the stored text
 * for Locked and Io.
 */
#include "base/save_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace base {

std::string_view SaveError::code() const {
  switch (kind) {
    case Kind::OriginalChanged: return "save.originalChanged";
    case Kind::OriginalMissing: return "save.originalMissing";
    case Kind::Exists: return "save.exists";
    case Kind::NoSpace: return "save.noSpace";
    case Kind::Cancelled: return "save.cancelled";
    case Kind::Locked: return "save.locked";
    case Kind::SameFile: return "save.sameFile";
    case Kind::Io: return "io";
  }
  // Reached only when kind holds a value outside the enumeration; without a default, compilers can
  // warn about a new kind that lacks a case.
  return "io";
}

std::string SaveError::message() const {
  switch (kind) {
    case Kind::OriginalChanged: return "the file changed on disk since it was opened";
    case Kind::OriginalMissing: return "the file was deleted since it was opened";
    case Kind::Exists: return "the file already exists";
    case Kind::NoSpace: return fmt::format("not enough disk space: {} bytes needed, {} free", needed, available);
    case Kind::Cancelled: return "save cancelled";
    case Kind::Locked: return "the file is in use by another program: " + text;
    case Kind::SameFile: return "the selection cannot go over its own file";
    case Kind::Io: return text;
  }
  return text;
}

SaveError save_error_of(const IoError& error) {
  // The error number comes without sizes, so both figures are zero.
  if (error.is_os(ENOSPC)) return SaveError::no_space(0, 0);
  return SaveError::io(error.display());
}

}  // namespace base
