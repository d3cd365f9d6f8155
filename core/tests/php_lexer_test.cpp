// The PHP lexer, the open-tag and Blade drivers and line starts, by tables of small texts.
#include "core/php/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::php {
namespace {

const char* kind_name(PhpTokenKind k) {
  static const char* const kNames[] = {"Text",   "Open",  "Close",      "Ws",   "Comment", "Doc",  "Var",
                                       "Name",   "Num",   "Str",        "Part", "P",       "Tag",  "Dir"};
  return kNames[static_cast<int>(k)];
}

// "Kind:text" per token, whitespace left out unless asked for.
std::vector<std::string> show(std::string_view text, const std::vector<PhpToken>& tokens, bool with_ws = false) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    if (t.kind == PhpTokenKind::Whitespace && !with_ws) continue;
    out.push_back(std::string(kind_name(t.kind)) + ":" + std::string(text.substr(t.start, t.end - t.start)));
  }
  return out;
}

using Tokens = std::vector<std::string>;

// The tokens of `code` scanned in `mode` from offset 0.
Tokens scan(std::string_view code, PhpScanMode mode = PhpScanMode::Code, bool with_ws = false) {
  PhpLexer lx;
  lx.text = code;
  scan_php_tokens(lx, code.size(), mode);
  return show(code, lx.tokens, with_ws);
}

TEST(PhpLexer, TokensOfCode) {
  struct Case {
    std::string code;
    Tokens want;
  };
  const Case cases[] = {
      {" $a?->b ?>\nx", {"Ws: ", "Var:$a", "P:?->", "Name:b", "Ws: ", "Close:?>\n"}},
      {"?>\r\n", {"Close:?>\r\n"}},
      {"?>\r", {"Close:?>"}},
      {"// a ?> b", {"Comment:// a ", "Close:?>"}},
      {"# a ?>", {"Comment:# a ", "Close:?>"}},
      {"/**/ /** @var int */ /**x */", {"Comment:/**/", "Doc:/** @var int */", "Comment:/**x */"}},
      {"/* open", {"Comment:/* open"}},
      {"#[Route('/x')] # note", {"P:#[", "Name:Route", "P:(", "Str:'/x'", "P:)", "P:]", "Comment:# note"}},
      {R"("a {$b->c} d")", {"Part:\"a ", "P:{", "Var:$b", "P:->", "Name:c", "P:}", "Part: d\""}},
      {R"("$a[0] $a['k']")", {"Part:\"", "Var:$a", "P:[", "Num:0", "P:]", "Part: ", "Var:$a", "Part:['k']\""}},
      {R"("\$x")", {"Str:\"\\$x\""}},
      {R"("${a}" "$a->b->c" "$a?->b")",
       {"Part:\"", "P:${", "Name:a", "P:}", "Part:\"", "Part:\"", "Var:$a", "P:->", "Name:b", "Part:->c\"", "Part:\"",
        "Var:$a", "P:?->", "Name:b", "Part:\""}},
      {"`ls $d`", {"Part:`ls ", "Var:$d", "Part:`"}},
      {"'it\\'s' 'open", {"Str:'it\\'s'", "Str:'open"}},
      {"<<<EOT\nHi $name\n  EOT;\n", {"Part:<<<EOT\nHi ", "Var:$name", "Part:\n  EOT", "P:;"}},
      {"<<<\"EOT\"\nplain\nEOT\n", {"Str:<<<\"EOT\"\nplain\nEOT"}},
      {"<<<'EOT'\n$x\nEOT;", {"Str:<<<'EOT'\n$x\nEOT", "P:;"}},
      {"<<<EOT\nEOTX\nEOT", {"Str:<<<EOT\nEOTX\nEOT"}},
      {"<<<EOT\nnever closed $x", {"Part:<<<EOT\nnever closed ", "Var:$x"}},
      {"<<< EOT x", {"P:<<", "P:<", "Name:EOT", "Name:x"}},
      {"1.5e-3 0x1F 1_000 1..2 .5", {"Num:1.5e-3", "Num:0x1F", "Num:1_000", "Num:1", "P:.", "Num:.2", "Num:.5"}},
      {"$$a $", {"P:$", "Var:$a", "P:$"}},
      {"App\\Models\\User \\Foo Foo\\ bar", {"Name:App\\Models\\User", "Name:\\Foo", "Name:Foo", "P:\\", "Name:bar"}},
      {"$a ??= $b <=> $c ... **= !== <<= ->x", {"Var:$a", "P:??=", "Var:$b", "P:<=>", "Var:$c", "P:...", "P:**=", "P:!==",
                                                "P:<<=", "P:->", "Name:x"}},
      {"{ } } {", {"P:{", "P:}", "P:}", "P:{"}},
      {"\x01 caf\xC3\xA9", {"P:\x01", "Name:caf\xC3\xA9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.code, PhpScanMode::Code, c.want.front().starts_with("Ws")), c.want) << c.code;
}

TEST(PhpLexer, ModesDifferAtCloseTagsBracesAndComments) {
  EXPECT_EQ(scan("// a ?> b", PhpScanMode::Interpolation), (Tokens{"Comment:// a ?> b"}));
  EXPECT_EQ(scan("$a ?> b", PhpScanMode::Bounded), (Tokens{"Var:$a", "P:?", "P:>", "Name:b"}));
  EXPECT_EQ(scan("$a[$b{1}]} rest", PhpScanMode::Interpolation),
            (Tokens{"Var:$a", "P:[", "Var:$b", "P:{", "Num:1", "P:}", "P:]", "P:}"}));
  EXPECT_EQ(scan("$a } rest", PhpScanMode::Bounded), (Tokens{"Var:$a", "P:}", "Name:rest"}));
  // A mode 1 scan without its "}" runs to the limit.
  EXPECT_EQ(scan("$a + 1", PhpScanMode::Interpolation), (Tokens{"Var:$a", "P:+", "Num:1"}));
}

TEST(PhpLexer, CoverAndNeedles) {
  PhpLexer lx;
  lx.text = "0123456789";
  lx.tokens = {{6, 8, PhpTokenKind::Name}, {2, 5, PhpTokenKind::Variable}, {3, 4, PhpTokenKind::Punct}};
  const std::vector<PhpToken> want = {{0, 2, PhpTokenKind::Text}, {2, 5, PhpTokenKind::Variable},
                                      {5, 6, PhpTokenKind::Text}, {6, 8, PhpTokenKind::Name},
                                      {8, 10, PhpTokenKind::Text}};
  EXPECT_EQ(cover_text_with_regions(lx), want);
  PhpLexer empty;
  empty.text = "abc";
  EXPECT_EQ(cover_text_with_regions(empty), (std::vector<PhpToken>{{0, 3, PhpTokenKind::Text}}));
  empty.text = "";
  EXPECT_TRUE(cover_text_with_regions(empty).empty());
  EXPECT_EQ(find_needle_in_span("a*/b*/", 0, 6, "*/"), 1u);
  EXPECT_EQ(find_needle_in_span("a*/b*/", 2, 6, "*/"), 4u);
  EXPECT_EQ(find_needle_in_span("a*/b*/", 0, 2, "*/"), std::nullopt);
  EXPECT_EQ(find_needle_in_span("a*/", 3, 1, "*/"), std::nullopt);
}

TEST(PhpLexer, OpenTagsOfPlainFiles) {
  struct Case {
    std::string text;
    Tokens want;
  };
  const Case cases[] = {
      {"<html><?php $a ?>x<?= $b ?>", {"Text:<html>", "Open:<?php", "Var:$a", "Close:?>", "Text:x", "Open:<?=", "Var:$b",
                                        "Close:?>"}},
      {"<?phpx $a", {"Text:<?phpx $a"}},
      {"<?PHP\n$a", {"Open:<?PHP", "Var:$a"}},
      {"<?php", {"Open:<?php"}},
      {"<? $a", {"Open:<?", "Var:$a"}},
      {"a <?", {"Text:a <?"}},
      {"<?xml ?>", {"Text:<?xml ?>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.text, tokenize_php_text(c.text)), c.want) << c.text;
}

TEST(PhpLexer, BladeTemplates) {
  struct Case {
    std::string text;
    Tokens want;
  };
  const Case cases[] = {
      {"<p>{{ $a }}</p>", {"Text:<p>", "P:{{", "Var:$a", "P:}}", "Text:</p>"}},
      {"{!! $a !!}", {"P:{!!", "Var:$a", "P:!!}"}},
      {"@{{ $a }} @@if x@y.com", {"Text:@{{ $a }} @@if x@y.com"}},
      {"{{-- {{ $a }} --}}b", {"Comment:{{-- {{ $a }} --}}", "Text:b"}},
      {"@if ($a(')') && f(1))x", {"Dir:@if", "Text: ", "P:(", "Var:$a", "P:(", "Str:')'", "P:)", "P:&&", "Name:f", "P:(",
                                   "Num:1", "P:)", "P:)", "Text:x"}},
      {"@php $a = 1; @endphp", {"Dir:@php", "Var:$a", "P:=", "Num:1", "P:;", "Dir:@endphp"}},
      {"@php($a)", {"Dir:@php", "P:(", "Var:$a", "P:)"}},
      {"@verbatim {{ $a }} @endverbatim", {"Dir:@verbatim", "Text: {{ $a }} ", "Dir:@endverbatim"}},
      {"@if( unclosed", {"Dir:@if", "Text:( unclosed"}},
      {"<x-alert :type=\"$t\" a:b=\"$c\">:x=\"$d\"</x-alert>",
       {"P:<", "Tag:x-alert", "Text: :type=\"", "Var:$t", "Text:\" a:b=\"$c\">:x=\"$d\"", "P:</", "Tag:x-alert",
        "Text:>"}},
      {"<div :a=\"$b\"><livewire:user-profile /></div>", {"Text:<div :a=\"$b\">", "P:<", "Tag:livewire:user-profile",
                                                         "Text: /></div>"}},
      {"<?php echo $a; ?> @x", {"Open:<?php", "Name:echo", "Var:$a", "P:;", "Close:?>", "Text: ", "Dir:@x"}},
      {"{{ $a", {"P:{{", "Var:$a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.text, tokenize_blade_text(c.text)), c.want) << c.text;
  EXPECT_TRUE(is_blade_path("views/A.BLADE.PHP"));
  EXPECT_TRUE(is_blade_path(".blade.php"));
  EXPECT_FALSE(is_blade_path("blade.php"));
  EXPECT_FALSE(is_blade_path("a.php"));
}

TEST(PhpLexer, LineStarts) {
  EXPECT_EQ(line_start_offsets("a\r\nb\rc\n"), (std::vector<uint64_t>{0, 3, 5, 7}));
  EXPECT_EQ(line_start_offsets(""), (std::vector<uint64_t>{0}));
  EXPECT_EQ(line_start_offsets("\r\r\n"), (std::vector<uint64_t>{0, 1, 3}));
}

// The tokens cover the text exactly, in order, whatever the bytes.
void expect_cover(std::string_view text, const std::vector<PhpToken>& tokens) {
  uint64_t at = 0;
  for (const auto& t : tokens) {
    ASSERT_EQ(t.start, at);
    ASSERT_LT(t.start, t.end);
    at = t.end;
  }
  ASSERT_EQ(at, text.size());
}

TEST(PhpLexer, DeepNestingAndHostileTextsCoverTheText) {
  const size_t kDeep = 100000;
  std::vector<std::string> texts;
  std::string interp = "<?php \"";
  for (size_t k = 0; k < kDeep; ++k) interp += "{$a[\"";
  texts.push_back(interp);
  std::string dollar = "<?php \"";
  for (size_t k = 0; k < kDeep; ++k) dollar += "${\"";
  texts.push_back(dollar);
  texts.push_back("<?php " + std::string(kDeep, '(') + std::string(kDeep, ']'));
  texts.push_back("<?php " + std::string(kDeep, '{') + std::string(kDeep, '}'));
  std::string heredocs = "<?php ";
  for (size_t k = 0; k < 1000; ++k) heredocs += "<<<A\n{$x} \"";
  texts.push_back(heredocs);
  for (const auto& t : texts) {
    expect_cover(t, tokenize_php_text(t));
    expect_cover(t, tokenize_blade_text(t));
  }
  std::string blade;
  for (size_t k = 0; k < 20000; ++k) blade += "@if( <x-a :b=\"{{ @php ";
  expect_cover(blade, tokenize_blade_text(blade));
}

}  // namespace
}  // namespace core::php
