// The error of large-document edits: what the edit batches, undo and redo and the text
// conversions answer, with its text and the command code the commands make of it. Knows
// nothing of how edits are made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "large/io.h"

namespace large {

enum class EditErrorKind : uint8_t { NotIndexed, SaveRunning, Unencodable, Io, BeingSaved };

struct EditError {
  EditErrorKind kind = EditErrorKind::Io;
  char32_t character = 0;  // Unencodable: the character the encoding cannot hold
  IoError io;              // Io: the failure

  static EditError not_indexed() { return EditError{EditErrorKind::NotIndexed, 0, {}}; }
  static EditError save_running() { return EditError{EditErrorKind::SaveRunning, 0, {}}; }
  static EditError unencodable(char32_t c) { return EditError{EditErrorKind::Unencodable, c, {}}; }
  static EditError from_io(IoError e) { return EditError{EditErrorKind::Io, 0, std::move(e)}; }
  static EditError being_saved() { return EditError{EditErrorKind::BeingSaved, 0, {}}; }

  // "edit.notIndexed", "edit.saving", "edit.unencodable", "io".
  [[nodiscard]] std::string_view code() const;
  bool operator==(const EditError&) const = default;
};

// "the file can be edited once indexing finishes", "undo and redo wait for the save", the
// character itself, the input/output error's text, or "the document is being saved".
std::string fmt_edit_error(const EditError& error);

}  // namespace large
