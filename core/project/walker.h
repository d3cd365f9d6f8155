// The project file walker: a parallel, pruned walk of several roots with the project filters,
// Git ignore files, search masks (inclusion and exclusion globs, the last match deciding) and a
// size limit. Workers share one stack of folders; each worker has its own visitor, which sees
// every entry that passes (or the error met in its place) and answers continue, skip or quit.
// Symbolic links are not followed below the roots. Knows nothing of searching or indexing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/filters.h"
#include "core/project/ignore.h"

namespace core::project {

struct WalkSettings {
  std::optional<std::uint64_t> max_file_size;  // larger files are not visited
  std::vector<std::string> masks;              // search masks; empty for none
  PathFilters filters;
};

struct WalkEntry {
  const std::string& path;  // the root as given, then the components below it, "/" separated
  std::string_view name;    // the last component (the whole path for a root); NUL-terminated
  EntryType type;           // the entry's own type; a root's is that of what it points to
  std::size_t depth;        // 0 for a root
  int dir_fd;               // the folder that holds the entry (AT_FDCWD for a root), open during the call
};

struct WalkError {
  std::string path;
  std::string message;
};

enum class WalkState { Continue, Skip, Quit };

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual WalkState visit(const WalkEntry& entry) = 0;
  virtual WalkState error(const WalkError&) { return WalkState::Continue; }
};

using VisitorFactory = std::function<std::unique_ptr<WalkVisitor>()>;

// The globs a list of search masks becomes, in order: a mask is trimmed (skipped when
// blank); a leading "-" or "!" makes it an exclusion; trailing "/" are removed; text without
// "/" or "*" gets "**/" in front; an exclusion adds "!" glob and "!" glob "/**".
std::vector<std::string> mask_globs(const std::vector<std::string>& masks);

class FileWalker {
 public:
  // Blocks until every worker has finished. Each worker takes one visitor from `factory`.
  void run(const VisitorFactory& factory) const;
  unsigned threads() const { return threads_; }

 private:
  friend FileWalker build_file_walker(const std::vector<std::string>& roots, WalkSettings settings);
  struct Root {
    std::string path;
    std::string mask_prefix;  // put before a path below this root to make it relative to the first root
    std::shared_ptr<const IgnoreNode> above;
  };
  std::vector<Root> roots_;
  std::shared_ptr<const WalkSettings> settings_;
  std::shared_ptr<const IgnoreRules> masks_;  // null without masks
  unsigned threads_ = 1;
};

// `roots` must not be empty. Reads the ignore files above each root now (when the filters
// use them); everything else happens in `run`.
FileWalker build_file_walker(const std::vector<std::string>& roots, WalkSettings settings);

// Worker threads of a walk: the processors available, at most 12, 1 when unknown.
unsigned walk_thread_count();

}  // namespace core::project
