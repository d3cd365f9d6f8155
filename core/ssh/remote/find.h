// Find in files on an SSH server: the mask plan, the server's grep command line and the
// reading of its output, the walk over SFTP when grep cannot serve, and the job that streams
// "batch" messages and reports to the search's tally. Knows nothing of sessions.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"
#include "core/search/find.h"
#include "core/ssh/remote/stream_exec.h"
#include "core/ssh/sftp/session.h"

namespace core::ssh::remote {

struct MaskPlan {
  std::vector<std::string> grep_args;
  std::optional<GlobSet> grep_include, grep_exclude, walk_include, walk_exclude;
};
MaskPlan build_mask_plan(const std::vector<std::string>& masks);

// The path below the first root that holds it, else without its leading "/".
std::string path_relative_to_roots(std::string_view path, const std::vector<std::string>& roots);

// The words of the grep line (unquoted), `mode` "-F", "-P" or "-E".
std::vector<std::string> grep_words(const search::FindSettings& settings, const MaskPlan& plan, std::string_view mode,
                                    const std::vector<std::string>& roots);
// "sh -c '…'" of the words, each quoted.
std::string grep_command_line(const std::vector<std::string>& words);

struct RemoteFindJob {
  std::string connection;
  std::vector<std::string> roots;  // remote absolute paths
  StreamExec exec;
  std::shared_ptr<sftp::Sftp> sftp;
};

// Runs the job to its end; its last act is `report_find_job`.
void run_remote_find(const search::FindSettings& settings, const RemoteFindJob& job, const search::FindSend& send,
                     const std::shared_ptr<std::atomic<bool>>& cancel, const std::shared_ptr<search::FindTally>& tally);

}  // namespace core::ssh::remote
