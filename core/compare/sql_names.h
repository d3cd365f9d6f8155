// The table name a SQL statement names after a keyword ("CREATE TABLE", "INSERT INTO"), as the
// dump outline and the compares read it. Pure text work: no input, output or state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::compare {

// The last dot-separated part of the name that follows the first occurrence of `keyword`
// (upper case; found in the statement with only ASCII letters raised), after one "IF NOT EXISTS"
// and one "IF EXISTS" (each wholly upper or wholly lower case). A part is quoted with a double
// quote, a backquote or square brackets (no escapes), or a run of ASCII letters and digits,
// "_", "$" and Unicode letters and numbers. None when the keyword is missing, no name follows,
// a quote is not closed or the name is empty. The name keeps the statement's case.
std::optional<std::string> statement_table_name(std::string_view statement, std::string_view keyword);

}  // namespace core::compare
