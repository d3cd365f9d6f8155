// The diff and compare commands: `diff_hunks`, `diff_words` and `diff_unified` over texts the
// page holds, `compare_large` and `compare_cancel` (synchronous), and `compare_folders`, whose
// jobs report on the channel they are given.
#pragma once

#include <span>
#include <vector>

#include "app/compare/compare.h"
#include "app/lib/dispatcher.h"
#include "app/ssh/ssh.h"
#include "core/diff/line_diff.h"

namespace app {

// The compare options: an object of any of `ignoreTrim`, `ignoreAllSpace` and `ignoreCase`
// (other keys ignored), or an array of at most three booleans in that order.
template <>
struct ArgReader<core::diff::DiffOptions> {
  static constexpr bool kRejectDuplicates = true;
  static std::expected<core::diff::DiffOptions, std::string> read(const nlohmann::json& v);
};

// One pair of `diff_words`: an array of exactly two strings.
struct TextPair {
  std::string left;
  std::string right;
};
template <>
struct ArgReader<TextPair> {
  static std::expected<TextPair, std::string> read(const nlohmann::json& v);
};

namespace compare {

// A side on a server runs on that connection's live session, found in `ssh`.
std::vector<Command> commands(Compare& compare, ssh::Ssh& ssh);

}  // namespace compare
}  // namespace app
