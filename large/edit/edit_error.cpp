/*
 * Maps each error kind to a command code and a text; both switches name all the kinds, so the
 * returns after them serve only a value outside the enum.
 */
#include "large/edit/edit_error.h"

#include "base/utf8.h"
#include "large/encoding/encoding.h"

namespace large {

std::string_view EditError::code() const {
  switch (kind) {
    case EditErrorKind::NotIndexed:
      return "edit.notIndexed";
    case EditErrorKind::SaveRunning:
    case EditErrorKind::BeingSaved:
      // Both save refusals share this code; only their texts tell them apart.
      return "edit.saving";
    case EditErrorKind::Unencodable:
      return "edit.unencodable";
    case EditErrorKind::Io:
      return "io";
  }
  return "io";
}

std::string fmt_edit_error(const EditError& e) {
  switch (e.kind) {
    case EditErrorKind::NotIndexed:
      return "the file can be edited once indexing finishes";
    case EditErrorKind::SaveRunning:
      return "undo and redo wait for the save";
    case EditErrorKind::Unencodable: {
      // The text is the bare character in UTF-8, with no sentence around it.
      std::string s;
      base::append_utf8(s, e.character);
      return s;
    }
    case EditErrorKind::Io:
      return e.io.display();
    case EditErrorKind::BeingSaved:
      return "the document is being saved";
  }
  return {};
}

}  // namespace large
