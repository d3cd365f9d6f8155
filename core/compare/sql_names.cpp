/*
 * Reads the table name that follows a keyword in a SQL statement. statement_table_name looks for
 * the keyword in a raised copy but takes the name from the statement itself, drops the optional IF
 * phrases, then reads one dotted part per turn of its loop and returns a copy of the last.
 */
#include "core/compare/sql_names.h"

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace core::compare {

namespace {

std::string_view skip_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    const char32_t c = base::next_code_point(s, next);
    if (!base::is_unicode_white_space(c)) break;
    i = next;
  }
  return s.substr(i);
}

// Drops `upper` or its all-lower-case twin at the front, and the white space after it.
bool drop_phrase(std::string_view& s, std::string_view upper, std::string_view lower) {
  // Both spellings must have the same length, since the size of upper cuts off either.
  if (!s.starts_with(upper) && !s.starts_with(lower)) return false;
  s = skip_white_space(s.substr(upper.size()));
  return true;
}

bool is_name_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  if (c == 0xFFFD) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<std::string> statement_table_name(std::string_view statement, std::string_view keyword) {
  // Raising only ASCII letters leaves each byte in its place, so a position found in the copy also
  // holds in the statement.
  std::string raised(statement);
  for (char& c : raised)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const size_t at = raised.find(keyword);
  if (at == std::string::npos) return std::nullopt;

  std::string_view s = skip_white_space(statement.substr(at + keyword.size()));
  drop_phrase(s, "IF NOT EXISTS", "if not exists");
  drop_phrase(s, "IF EXISTS", "if exists");

  for (;;) {
    std::string_view part;
    size_t after = 0;
    const char open = s.empty() ? '\0' : s.front();
    if (open == '"' || open == '[' || open == '`') {
      const char close = open == '[' ? ']' : open;
      const size_t end = s.find(close, 1);
      if (end == std::string_view::npos) return std::nullopt;
      part = s.substr(1, end - 1);
      after = end + 1;
    } else {
      size_t i = 0;
      while (i < s.size()) {
        size_t next = i;
        if (!is_name_char(base::next_code_point(s, next))) break;
        i = next;
      }
      if (i == 0) return std::nullopt;
      part = s.substr(0, i);
      after = i;
    }
    // A schema or database in front: the name is the last part.
    if (after + 1 < s.size() && s[after] == '.') {
      // For "db.users" the first turn reads "db" and the next "users". A dot at the very end fails
      // the size test, so "db." gives "db".
      s = s.substr(after + 1);
      continue;
    }
    // Only a quoted part can be empty here; an unquoted one has returned already.
    if (part.empty()) return std::nullopt;
    return std::string(part);
  }
}

}  // namespace core::compare
