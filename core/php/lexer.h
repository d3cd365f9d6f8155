// The PHP lexer: byte ranges and kinds over a shared token list, never a decoded value and
// never a failure. The file drivers find where PHP code starts (plain files, Blade
// templates), push their own tokens around it and run the scanner over each code region;
// cover_text_with_regions then gives a gap-free cover of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace core::php {

enum class PhpTokenKind : uint8_t {
  Text = 0,
  OpenTag = 1,
  CloseTag = 2,
  Whitespace = 3,
  Comment = 4,
  DocComment = 5,
  Variable = 6,
  Name = 7,
  Number = 8,
  String = 9,
  StringPart = 10,
  Punct = 11,
  ComponentTag = 12,
  Directive = 13,
};

// Offsets are 32-bit: a token list is written for every byte of every file a scan models,
// and half the bytes make it twice as fast to fill. Texts are tokenized up to
// kMaxPhpTextBytes; what lies past that is left out of the cover.
inline constexpr uint64_t kMaxPhpTextBytes = 0xFFFFFFFFu;

struct PhpToken {
  uint32_t start = 0;
  uint32_t end = 0;
  PhpTokenKind kind = PhpTokenKind::Text;
  friend bool operator==(const PhpToken&, const PhpToken&) = default;
};

struct PhpLexer {
  std::vector<PhpToken> tokens;  // in push order
  std::string_view text;         // the whole file, borrowed; at most kMaxPhpTextBytes are scanned
  uint64_t pos = 0;              // the next byte to scan
};

enum class PhpScanMode : uint8_t {
  Code = 0,           // after an open tag: "?>" ends the scan
  Interpolation = 1,  // inside "{$" or "${": the "}" at depth 0 ends it
  Bounded = 2,        // an index inside a string, Blade expressions
};

// Scans from lexer.pos until `end` (at most the text's length) or the mode's own stop.
void scan_php_tokens(PhpLexer& lexer, uint64_t end, PhpScanMode mode);

// The lexer's tokens sorted by start (stably), overlaps dropped, gaps filled with Text, up
// to the text's end.
std::vector<PhpToken> cover_text_with_regions(PhpLexer& lexer);

// The first occurrence of `needle` wholly inside [from, to).
std::optional<uint64_t> find_needle_in_span(std::string_view text, uint64_t from, uint64_t to, std::string_view needle);

// A path that ends with ".blade.php" in any ASCII case.
bool is_blade_path(std::string_view path);

// The covering tokens of a plain PHP file (code after open tags) or of a Blade template.
std::vector<PhpToken> tokenize_php_text(std::string_view text);
std::vector<PhpToken> tokenize_blade_text(std::string_view text);
// The one the path calls for.
std::vector<PhpToken> tokenize_php_file(std::string_view path, std::string_view text);

// 0, then the offset after every line end (LF, CR LF or a lone CR).
std::vector<uint64_t> line_start_offsets(std::string_view text);

}  // namespace core::php
