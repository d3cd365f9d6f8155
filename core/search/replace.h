// Replace in files: the listing's own line matcher built once per call, then each local file
// read as text, every match the listing shows replaced (literally, or with "$" group
// references for expressions), encoded back with its own encoding, byte-order mark and line
// endings, and written through the durable write behind the fingerprint taken when it was
// read. Per-file failures become skipped entries. Knows nothing of the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/search/line_matcher.h"
#include "core/search/regex.h"

namespace core::search {

struct SkippedFile {
  std::string path;
  std::string reason;
  bool operator==(const SkippedFile&) const = default;
};

struct ReplaceSummary {
  std::uint64_t files = 0;
  std::uint64_t replacements = 0;
  std::vector<SkippedFile> skipped;
};

// Why a file whose lines the expression engine gave up on (its match or depth limit) is left.
inline constexpr std::string_view kNotSearchedReason =
    "the expression reached the search engine's limit on some of its lines, so it was not searched; it was left unchanged";

inline constexpr std::uint64_t kReplaceMaxBytes = 33554432;
inline constexpr std::uint64_t kReplaceMaxLine = 50000;

// The matches of a text as find in files lists them: each line (ended by "\n", which no match
// takes; there is none after a final "\n") matched by itself, its successive matches as
// `LineMatcher::line_spans` gives them. Offsets into the whole text.
std::vector<Span> replace_matches(const LineMatcher& matcher, std::string_view text, LineMatcher::Scratch& scratch);

// One replaced match: bytes [start, end) of the text become `insert`.
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string insert;
  bool operator==(const TextEdit&) const = default;
};

// The replacements of every match, in order (the matches of `replace_matches`).
std::vector<TextEdit> replace_edits(const LineMatcher& matcher, std::string_view text, std::string_view replacement,
                                    bool expand, LineMatcher::Scratch& scratch);

// The text with every match replaced. With `expand` the replacement's "$" references are
// expanded per match: "$$", "$name" (longest run of letters, digits and "_"; all digits is a
// number), "${name}"; unknown or unset groups give nothing; a "$" that starts no reference
// stays.
std::string replace_all(const LineMatcher& matcher, std::string_view text, std::string_view replacement, bool expand,
                        LineMatcher::Scratch& scratch, std::uint64_t* count = nullptr);

// Rewrites the files one after another; "search.pattern" when the pattern does not compile
// (then no file is read). Files whose text did not decode cleanly are skipped, not rewritten.
std::expected<ReplaceSummary, CommandError> replace_in_files(const std::vector<std::string>& paths,
                                                             const FindPattern& pattern, std::string_view replacement);

}  // namespace core::search
