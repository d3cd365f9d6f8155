// Quick open and find and replace in files: the managed state `search::Search` (the per-window
// file indexes behind a reader-writer lock, the table of running finds with their cancel flags
// and the id counter, the threads of local find jobs) and the commands `files_index`,
// `files_query`, `files_invalidate`, `find_in_files`, `find_cancel`, `replace_in_files` and
// `replace_in_texts`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/lib/job_threads.h"
#include "app/ssh/ssh.h"
#include "core/project/fuzzy.h"
#include "core/search/find.h"

namespace app {

// The find request as the interface sends it (only `maxFileSize` may be absent or null).
struct FindRequest {
  std::string pattern;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  std::vector<std::string> masks;
  std::vector<std::string> roots;
  core::project::ProjectFilters filters;
  std::uint64_t max_results = 0;
  std::optional<std::uint64_t> max_file_size;
};

template <>
struct ArgReader<FindRequest> {
  static std::expected<FindRequest, std::string> read(const nlohmann::json& v);
  // A root holding a NUL would walk another folder.
  static std::optional<CommandError> check(const FindRequest& q);
};

namespace search {

class Search {
 public:
  Search() = default;
  // Cancels the finds still running and waits for their jobs.
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Window label -> sorted paths, and how often the window's index was dropped.
  std::shared_mutex index_lock;
  std::map<std::string, std::shared_ptr<const core::project::PathList>> indexes;
  std::map<std::string, std::uint64_t> index_drops;

  // Drops the window's index: the files changed.
  void drop_index(const std::string& window);
  // Builds the window's index with `build` and keeps it, unless the index was dropped while
  // `build` walked (its list may miss the change): then it walks again, up to three times in
  // all, and keeps nothing if the files still change. Answers the number of paths.
  std::size_t build_index(const std::string& window, const std::function<core::project::PathList()>& build);

  // Search id -> cancel flag of the finds that have not ended.
  std::mutex jobs_mutex;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> jobs;
  std::atomic<std::uint64_t> last_id{0};

  // Runs a find job on a thread of its own; the threads of ended jobs are joined on the way.
  void start_job(std::function<void()> job);

 private:
  JobThreads threads_;
};

// A root of the request: local, or "ssh://" + connection id + path ("/" when none follows).
struct SplitRoot {
  bool remote = false;
  std::string connection;
  std::string path;
};
SplitRoot split_root(const std::string& root);

// Remote roots are searched on their connections' live sessions, found in `ssh`.
std::vector<Command> commands(Search& search, ssh::Ssh& ssh);

}  // namespace search
}  // namespace app
