// Snapshots of a project on a server: the shell script that prints the files a request names
// under several roots at once, as size-and-path records each followed by the file's bytes,
// the reader of those records, and the cut of a multi-root listing down to one root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/snapshot.h"

namespace core::analysis {

// Every text single-quoted for the shell, joined by single spaces.
std::string quote_and_join(const std::vector<std::string>& texts);
// What find's -path is given for a glob: "**" and brace groups widened to "*".
std::string find_path_pattern(std::string_view pattern, std::string_view base);
// A POSIX shell script printing, for each root, the request's files as listing records.
std::string build_remote_snapshot_script(const std::vector<std::string>& roots, const SnapshotRequest& request);
// Adds the records of `output` to `files`; stops silently at the first malformed one.
void parse_snapshot_listing(std::string_view output, decltype(ProjectSnapshot::files)& files);
// The entries under `root`, keyed relative to it.
ProjectSnapshot snapshot_rebase_under_root(const ProjectSnapshot& snapshot, std::string_view root);

}  // namespace core::analysis
