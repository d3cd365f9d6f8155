// Git's ignore-file rules: one parsed ignore file (or a list of mask lines in the same syntax)
// with last-match-wins precedence, and the chain of ignore files that govern a folder (the
// ".gitignore" files from the folder up to its repository's top, then the repository's
// "info/exclude"). Patterns match case-sensitively; the user's global excludes file and
// ".ignore" files are never read. Knows nothing of walking or of the interface.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"

namespace core::project {

enum class IgnoreMatch { None, Ignore, Whitelist };

// The patterns of one ignore file, relative to the folder that holds it.
class IgnoreRules {
 public:
  // Parses ignore-file text: blank lines and "#" comments skipped, trailing blanks trimmed
  // unless escaped, "!" negates, a trailing "/" limits a pattern to folders, a "/" at the
  // start or inside anchors it to the file's folder (else it matches the last component at
  // any depth). Lines that do not compile are dropped.
  static IgnoreRules parse(std::string_view text);
  // The same from a list of lines (search masks turned into globs).
  static IgnoreRules from_lines(const std::vector<std::string>& lines);

  // The last pattern that matches `relative` (the path below the rules' folder, "/"
  // separated, no leading "/"): Ignore for a plain pattern, Whitelist for a negated one.
  IgnoreMatch match(std::string_view relative, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }
  // Some pattern needs the whole relative path (not only the last component).
  bool needs_path() const { return !anchored_.empty(); }
  // Some pattern is not negated.
  bool has_plain() const { return has_plain_; }

 private:
  struct Pattern {
    bool negated = false;
    bool dir_only = false;
  };
  friend struct IgnoreParser;

  std::vector<Pattern> patterns_;
  GlobSet basename_, anchored_;
  std::vector<std::size_t> basename_index_, anchored_index_;  // set index -> pattern index
  bool has_plain_ = false;
};

// One ignore file in a chain: its rules and how to turn a path below the walk root into a
// path below the file's folder (drop the first `strip` bytes, then put `prefix` in front).
struct IgnoreFile {
  IgnoreRules rules;
  std::size_t strip = 0;
  std::string prefix;
};

// A node of the chain that governs one folder's entries; shared by the folders below it
// that add no ignore file of their own. Deeper nodes take precedence.
struct IgnoreNode {
  std::shared_ptr<const IgnoreNode> parent;
  std::vector<IgnoreFile> files;  // in precedence order: ".gitignore", then "info/exclude"

  // The decision of the deepest file with a matching pattern. `relative` is the entry's path
  // below the walk root, `name` its last component.
  IgnoreMatch match(std::string_view relative, std::string_view name, bool is_dir) const;
};

// Reads an ignore file; a missing file gives empty rules, other failures an error text.
std::expected<IgnoreRules, std::string> read_ignore_file(const std::filesystem::path& path);

// The repository's "info/exclude" of a folder that holds ".git" (a folder, or a file naming
// the git folder with "gitdir: "); none when there is no such file.
std::optional<std::filesystem::path> info_exclude_path(const std::filesystem::path& folder);

// The chain above `root` (not the root's own ".gitignore"): the ".gitignore" files of the
// folders above it up to the one that holds ".git" (or the file-system root), and that
// repository's "info/exclude"; when `root` itself holds ".git", nothing. Paths below the root
// are turned into paths below each file's folder. Unreadable files are skipped.
std::shared_ptr<const IgnoreNode> ignore_chain_above(const std::filesystem::path& root);

}  // namespace core::project
