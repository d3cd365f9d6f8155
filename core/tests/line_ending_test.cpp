/*
 * Runs small tables through the line break functions: finding a text's first break, reading and
 * naming the three kinds, and converting LF text for saving.
 */
#include "core/text/line_ending.h"

#include <gtest/gtest.h>

namespace core::text {
namespace {

TEST(LineEnding, FirstBreakDecides) {
  struct Case {
    std::string_view text;
    std::optional<LineEnding> want;
  } cases[] = {{"", std::nullopt},        {"no break", std::nullopt}, {"a\nb\r\n", LineEnding::Lf},
               {"a\r\nb\n", LineEnding::Crlf}, {"only\r", LineEnding::Cr}, {"a\rb\r\n", LineEnding::Cr},
               {"\n", LineEnding::Lf}};
  // The earliest break wins, so "a\nb\r\n" gives Lf despite the later CRLF, and a lone "\r" counts
  // as Cr.
  for (const auto& c : cases) EXPECT_EQ(first_line_ending(c.text), c.want) << c.text;
}

TEST(LineEnding, NamesParseInAnyCaseButUntrimmed) {
  EXPECT_EQ(parse_line_ending("crlf"), LineEnding::Crlf);
  EXPECT_EQ(parse_line_ending("CrLf"), LineEnding::Crlf);
  EXPECT_EQ(parse_line_ending("LF"), LineEnding::Lf);
  EXPECT_EQ(parse_line_ending("cr"), LineEnding::Cr);
  // Spaces are not trimmed, and the last entry puts a dotless i before "lf", so no name matches.
  for (auto bad : {"", " crlf", "crlf ", "windows", "\xC4\xB1lf"}) EXPECT_EQ(parse_line_ending(bad), std::nullopt) << bad;
  // Each name must parse back to its own kind.
  for (auto le : {LineEnding::Lf, LineEnding::Crlf, LineEnding::Cr}) EXPECT_EQ(parse_line_ending(line_ending_name(le)), le);
}

TEST(LineEnding, SaveConversionTurnsEachLf) {
  EXPECT_EQ(convert_line_breaks("one\ntwo\n", LineEnding::Lf), "one\ntwo\n");
  EXPECT_EQ(convert_line_breaks("one\ntwo\n", LineEnding::Crlf), "one\r\ntwo\r\n");
  EXPECT_EQ(convert_line_breaks("one\ntwo\n", LineEnding::Cr), "one\rtwo\r");
}

}  // namespace
}  // namespace core::text
