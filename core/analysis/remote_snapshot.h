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
// The listing script of an analysis run: exact paths tested, each walk listed by find to its
// depth, skipped folders pruned, cut after 20,001 lines; exit status 3: no root.
std::string build_remote_listing_script(std::string_view root, const ListingRequest& request);
// The listing's paths ("./" dropped, empty lines skipped), sorted and unique; truncated when
// more than 20,000 came.
std::vector<std::string> parse_remote_listing(std::string_view output, bool& truncated);
// Reading scripts for the listed paths the request reads: exact paths first (8 MiB each),
// then the others (1 MiB), each script's quoted names kept to about 60,000 characters. A
// script reads only files that lie inside the root as the server resolves them (no link or
// linked folder that leads out), and at most the `{budget}` bytes in all that its first line
// sets (a file that does not fit is passed over, a later smaller one may still be read):
// each script is given what the earlier ones left.
std::vector<std::string> build_remote_read_scripts(std::string_view root, const ListingRequest& request,
                                                   const std::vector<std::string>& listed);
// A read script with its budget filled in.
std::string with_read_budget(std::string_view script, uint64_t budget);
// Adds the records of `output` to `files`; stops silently at the first malformed one.
void parse_snapshot_listing(std::string_view output, decltype(ProjectSnapshot::files)& files);
// The listing and read scripts also write, on their error output (so that the read budget
// counts texts only), a line of byte 2 and a path for a file or walk folder that leads out
// of the root, and for a link inside it a line of byte 3 and its path followed by a line with
// the path it names from the root: into the snapshot's `outside` and `link_targets`. Other
// lines are passed over.
void parse_link_records(std::string_view errors, ProjectSnapshot& snapshot);
// The entries under `root`, keyed relative to it.
ProjectSnapshot snapshot_rebase_under_root(const ProjectSnapshot& snapshot, std::string_view root);

}  // namespace core::analysis
